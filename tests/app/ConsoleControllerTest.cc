#include <gtest/gtest.h>

#include "Bus.h"
#include "ConsoleController.h"
#include "FakeApplication.h"
#include "LogCapture.h"
#include "MessageBoxEvent.h"
#include "WxLoopTest.h"

namespace {

class ConsoleControllerTest : public WxLoopTest {
protected:
    FakeApplication application;
};

TEST_F(ConsoleControllerTest, eachMessageBoxBecomesOneInformationLineWithItsTextUnchanged)
{
    LogCapture log;
    ConsoleController controller("", &application, true);
    controller.start();
    Bus::post(BUS_DISPLAY_SINGLE_MESSAGE_BOX, MessageBoxEvent("Device 1 failed: 100%s", 516));
    Bus::post(BUS_DISPLAY_COALESCABLE_MESSAGE_BOX, MessageBoxEvent("Only supported with server version 2.4.3", 2052));
    ASSERT_TRUE(pumpUntil([&] { return log.messages(wxLOG_Info).size() == 2; }));
    EXPECT_EQ(log.messages(wxLOG_Info),
        std::vector<std::string>({ "Device 1 failed: 100%s", "Only supported with server version 2.4.3" }));
    controller.stop();
}

TEST_F(ConsoleControllerTest, afterStopNeitherMessageBoxReachesIt)
{
    LogCapture log;
    ConsoleController controller("", &application, false);
    controller.stop();
    Bus::post(BUS_DISPLAY_SINGLE_MESSAGE_BOX, MessageBoxEvent("one", 516));
    Bus::post(BUS_DISPLAY_COALESCABLE_MESSAGE_BOX, MessageBoxEvent("two", 516));
    // Events are handled in the order they were posted: once this one
    // arrived, the two before it were dispatched too.
    bool drained = false;
    auto mark = [&](wxThreadEvent&) { drained = true; };
    wxTheApp->Bind(wxEVT_THREAD, mark, BUS_APP_NOOP);
    Bus::post(BUS_APP_NOOP);
    EXPECT_TRUE(pumpUntil([&] { return drained; }));
    wxTheApp->Unbind(wxEVT_THREAD, mark, BUS_APP_NOOP);
    EXPECT_TRUE(log.messages(wxLOG_Info).empty());
}

} // namespace
