/*
 * Runs a console controller on the test's event loop and checks both directions of its work:
 * message box events become information lines in the log, and newly attached serial ports and
 * capture devices become bus events. Posted events are handled only while the loop is pumped, so
 * the tests pump until the expected result shows. The port registries are shared by the whole
 * process, which is why the test using them resets them before and after.
 */
#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Bus.h"
#include "BusHandlers.h"
#include "CaptureDeviceCenter.h"
#include "ConsoleController.h"
#include "FakeApplication.h"
#include "LogCapture.h"
#include "MessageBoxEvent.h"
#include "OSDeviceAddedPayload.h"
#include "SerialRegistry.h"
#include "VirtualPortRegistry.h"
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
    // The percent sign is deliberate: a text passed on as a format string would not come out
    // unchanged.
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
    // The controller was never started here, so stopping has to work on one that was merely
    // constructed.
    controller.stop();
    Bus::post(BUS_DISPLAY_SINGLE_MESSAGE_BOX, MessageBoxEvent("one", 516));
    Bus::post(BUS_DISPLAY_COALESCABLE_MESSAGE_BOX, MessageBoxEvent("two", 516));
    // Events are handled in the order they were posted: once this one
    // arrived, the two before it were dispatched too.
    bool drained = false;
    // Kept in a variable because Unbind needs the same functor that was bound. It refers to a
    // local flag, so it has to be unbound before the test returns.
    auto mark = [&](wxThreadEvent&) { drained = true; };
    BusHandlers::of(*wxTheApp).Bind(wxEVT_THREAD, mark, BUS_APP_NOOP);
    Bus::post(BUS_APP_NOOP);
    EXPECT_TRUE(pumpUntil([&] { return drained; }));
    BusHandlers::instance().Unbind(wxEVT_THREAD, mark, BUS_APP_NOOP);
    EXPECT_TRUE(log.messages(wxLOG_Info).empty());
}

TEST_F(ConsoleControllerTest, watchesSerialPortsAndCaptureDevicesForAsLongAsItLives)
{
    SerialRegistry& serialPorts = SerialRegistry::instance();
    serialPorts.reset();
    VirtualPortRegistry::instance().reset();
    // Ties location 0x00120000 to port 5. The capture device below carries that location as its
    // unique id, so its event is expected to report port 5, while the serial port is given its 3
    // directly.
    VirtualPortRegistry::instance().registerVirtualPort(0x00120000, 5);
    std::vector<std::pair<int, unsigned>> added;
    auto record = [&](wxThreadEvent& event) {
        if (auto payload = Bus::payload<OSDeviceAddedPayload>(event))
            added.emplace_back(event.GetId(), payload->port);
    };
    BusHandlers::of(*wxTheApp).Bind(wxEVT_THREAD, record, BUS_OS_SERIAL_DEVICE_ADDED);
    BusHandlers::of(*wxTheApp).Bind(wxEVT_THREAD, record, BUS_OS_VIDEO_DEVICE_ADDED);

    auto controller = std::make_unique<ConsoleController>("", &application, false);
    // Watching begins without a call to start, but the registration may come later than the
    // constructor's return. The port is attached only once it is in place.
    ASSERT_TRUE(pumpUntil([&] { return serialPorts.firstMatchRegistrations() == 1; }));
    serialPorts.attachSerialPort("/dev/cu.usbmodem3", 3);
    CaptureDeviceCenter::instance().connectCaptureDevice(
        { .uniqueID = "0x00120000", .localizedName = "Video", .manufacturer = "Maker" });
    ASSERT_TRUE(pumpUntil([&] { return added.size() == 2; }));

    // Destruction alone has to end both watches, as stop is not called.
    controller.reset();
    EXPECT_EQ(serialPorts.firstMatchRegistrations(), 0u);
    EXPECT_EQ(CaptureDeviceCenter::instance().observers(), 0u);

    BusHandlers::instance().Unbind(wxEVT_THREAD, record, BUS_OS_SERIAL_DEVICE_ADDED);
    BusHandlers::instance().Unbind(wxEVT_THREAD, record, BUS_OS_VIDEO_DEVICE_ADDED);
    serialPorts.reset();
    VirtualPortRegistry::instance().reset();
    // The two watchers post from different threads, in either order.
    std::ranges::sort(added);
    // Pairs sort by event id first, so this list relies on the serial event having the lower id.
    EXPECT_EQ(added,
        (std::vector<std::pair<int, unsigned>> {
            { BUS_OS_SERIAL_DEVICE_ADDED, 3 }, { BUS_OS_VIDEO_DEVICE_ADDED, 5 } }));
}

} // namespace
