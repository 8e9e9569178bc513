// The console application object of the service: no display, so no
// clipboard to count.

#include <chrono>

#include <gtest/gtest.h>

#include "Bus.h"
#include "BusBindings.h"
#include "ClipboardChangeCounter.h"
#include "OSXOSEventHelper.h"
#include "Pasteboard.h"
#include "WxLoopTest.h"

namespace {

using namespace std::chrono_literals;

// Counts the clipboard change events that arrive on the bus while a test pumps the console loop.
class ClipboardWithoutDisplayTest : public WxLoopTest {
protected:
    void SetUp() override
    {
        WxLoopTest::SetUp();
        bindings_.bind(BUS_CLIPBOARD_CHANGED, &ClipboardWithoutDisplayTest::handleChanged, this);
    }

    void TearDown() override
    {
        // The turn is static and would carry over into later tests, so it goes back to one second,
        // after the watcher has been stopped.
        OSXOSEventHelper::stopClipboardWatcherThread();
        OSXOSEventHelper::watcherTurn = 1s;
        WxLoopTest::TearDown();
    }

    void handleChanged(wxThreadEvent& event)
    {
        ++reported;
        event.Skip();
    }

    int reported = 0;

private:
    BusBindings bindings_;
};

TEST_F(ClipboardWithoutDisplayTest, theCounterStaysIdleAndTheWatcherReportsNothing)
{
    ClipboardChangeCounter counter;
    EXPECT_FALSE(counter.start());
    EXPECT_FALSE(counter.running());
    const std::int32_t before = Pasteboard::instance().changeCount();

    // Set before the watcher starts, so that its turns are short from the beginning and a wrong
    // report has time to show within the four poll intervals pumped below.
    OSXOSEventHelper::watcherTurn = 10ms;
    OSXOSEventHelper::startClipboardWatcherThread();
    pumpFor(4 * ClipboardChangeCounter::kPollInterval);
    EXPECT_EQ(Pasteboard::instance().changeCount(), before);
    EXPECT_EQ(reported, 0);
}

} // namespace
