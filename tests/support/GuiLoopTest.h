#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/evtloop.h>

// A test that runs the windowed toolkit's event loop on its own thread
// (the toolkit's main thread) on the virtual display of the test process.
// Windows are mapped, painted and sized, timers fire and work posted from
// other threads is handled while the test pumps:
//
//     ASSERT_TRUE(pumpUntil([&] { return frame->IsShownOnScreen(); }));
//
// Toolkit assertions raised during the test fail it, unless the test takes
// them with takeAssertions(). Windows a test leaves are destroyed at its end.
class GuiLoopTest : public ::testing::Test {
public:
    static constexpr auto kDefaultPumpLimit = std::chrono::seconds { 10 };

    // Pumps in short slices until the predicate holds (true) or the limit
    // passes (false).
    bool pumpUntil(
        const std::function<bool()>& predicate, std::chrono::milliseconds limit = kDefaultPumpLimit);
    // Pumps for the whole time, to show that something does not happen.
    void pumpFor(std::chrono::milliseconds duration);

    std::vector<std::string> takeAssertions();

    static void recordAssertion(
        const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg);

protected:
    void SetUp() override;
    void TearDown() override;

private:
    void pumpOnce();

    std::unique_ptr<wxEventLoopBase> loop_;
    std::unique_ptr<wxEventLoopActivator> activator_;
};
