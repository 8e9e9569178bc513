#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/evtloop.h>

class ChildProcess;

// A test that runs the toolkit's event loop on its own thread, which is the
// toolkit's main thread. Work posted from other threads is handled while the
// test pumps the loop:
//
//     ASSERT_TRUE(pumpUntil([&] { return handled == 3; }));
//
// Toolkit assertions raised during the test fail it, unless the test takes
// them with takeAssertions().
class WxLoopTest : public ::testing::Test {
public:
    static constexpr auto kDefaultPumpLimit = std::chrono::seconds { 10 };

    // Pumps the loop in short slices until the predicate holds (true) or the
    // limit passes (false).
    bool pumpUntil(
        const std::function<bool()>& predicate, std::chrono::milliseconds limit = kDefaultPumpLimit);

    // Pumps the loop for the whole time, to show that something does not
    // happen.
    void pumpFor(std::chrono::milliseconds duration);

    // Waits for the child to end while pumping the loop, so that a child
    // this thread serves (a client of the local interface) can finish; its
    // exit status, or -1 when it did not end within the limit and was
    // killed.
    int waitWhilePumping(ChildProcess& child, std::chrono::milliseconds limit);

    // The assertion messages raised since the test began, which no longer
    // fail it.
    std::vector<std::string> takeAssertions();

    // The toolkit's assertion handler of the test processes.
    static void recordAssertion(
        const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg);

protected:
    void SetUp() override;
    void TearDown() override;

    // Makes the test's loop the application's main one (or none), on the
    // test processes' own application class.
    virtual void setMainLoop(wxEventLoopBase* loop);
    // Runs after each slice of the loop.
    virtual void afterPump() { }

private:
    void pumpOnce();

    std::unique_ptr<wxEventLoopBase> loop_;
    std::unique_ptr<wxEventLoopActivator> activator_;
};
