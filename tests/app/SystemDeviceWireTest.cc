// The system devices of a used device: the stand-in server plays a USB
// device with a serial or a video function, the real driver connects it to
// a virtual port, the simulated host enumerates it and publishes the
// function, the watchers report it, and the driver names the used device
// it belongs to.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Bus.h"
#include "DriverWireFixture.h"
#include "IOUSBHostControllerInterface.h"
#include "OSDeviceAddedPayload.h"
#include "OSXOSEventHelper.h"
#include "OsDeviceBoundEventPayload.h"
#include "SerialRegistry.h"

namespace {

class SystemDeviceWireTest : public DriverWireFixture {
protected:
    void SetUp() override
    {
        DriverWireFixture::SetUp();
        connectServer({ .hello = { "server_name=Bench", "hostname=bench", "server_serial=BENCH-0001",
                            "uuid=404142434445464748494a4b4c4d4e4f" } });
        events = std::make_unique<PostedEventLog>(std::vector<BusEventId> { BUS_OS_SERIAL_DEVICE_ADDED,
            BUS_SERIAL_DEVICE_BOUND, BUS_OS_VIDEO_DEVICE_ADDED, BUS_VIDEO_DEVICE_BOUND });
        OSXOSEventHelper::startSerialWatcher();
        OSXOSEventHelper::startOSXVideoListener();
    }

    void TearDown() override
    {
        OSXOSEventHelper::stopOSXVideoListener();
        OSXOSEventHelper::stopSerialWatcher();
        events.reset();
        DriverWireFixture::TearDown();
    }

    // The server offers the device and the client uses it.
    void use(std::uint32_t address, const std::string& preset, const std::string& product)
    {
        ASSERT_TRUE(server->command("usb-device " + std::to_string(address) + " " + preset));
        reportDevice({ .address = address, .product = product, .serial = "SN" + product });
        Bus::post(BUS_USE_DEVICE, at(address, kConnectionId));
    }

    std::unique_ptr<PostedEventLog> events;
};

// The driver binds its handlers when it is made, on the first use, and
// takes the reports of system devices without passing them on; the log
// made again after that sees them first.
TEST_F(SystemDeviceWireTest, aUsedSerialDeviceIsReportedOnItsPortAndBoundToTheDevice)
{
    use(7, "serial", "Modem");
    ASSERT_TRUE(pumpUntil([&] { return events->count(BUS_SERIAL_DEVICE_BOUND) == 1; })) << server->output();
    ASSERT_NE(driver, nullptr);
    const auto bound = events->records<OsDeviceBoundEventPayload>(BUS_SERIAL_DEVICE_BOUND);
    EXPECT_EQ(bound[0].connectionId, kConnectionId);
    EXPECT_EQ(bound[0].address, 7U);
    EXPECT_EQ(bound[0].serverSerial, "BENCH-0001");
    // The call-out path names the port's location: port 1 of controller 0.
    const std::uint32_t location = driver->hostController(0)->locationId() | (1U << 12);
    EXPECT_EQ(bound[0].comPortName, wxString::Format("/dev/cu.usbmodem%x1", location >> 12))
        << bound[0].comPortName;
}

TEST_F(SystemDeviceWireTest, aUsedVideoDeviceIsReportedWithItsComposedNameAndBound)
{
    use(8, "video", "Camera");
    ASSERT_TRUE(pumpUntil([&] { return events->count(BUS_VIDEO_DEVICE_BOUND) == 1; })) << server->output();
    const auto bound = events->records<OsDeviceBoundEventPayload>(BUS_VIDEO_DEVICE_BOUND);
    EXPECT_EQ(bound[0].address, 8U);
    // Name, maker in brackets, then the unique id that begins with the
    // port's location.
    EXPECT_TRUE(bound[0].comPortName.Matches("* (*) 0x*")) << bound[0].comPortName;
}

TEST_F(SystemDeviceWireTest, systemDevicesCarryTheirPortAndControllerAndForeignOnesPortZero)
{
    use(7, "serial", "Modem");
    ASSERT_TRUE(pumpUntil([&] { return events->count(BUS_SERIAL_DEVICE_BOUND) == 1; })) << server->output();
    ASSERT_NE(driver, nullptr);
    events = std::make_unique<PostedEventLog>(
        std::vector<BusEventId> { BUS_OS_SERIAL_DEVICE_ADDED, BUS_SERIAL_DEVICE_BOUND });

    // The watcher reports every port present when it starts once.
    OSXOSEventHelper::stopSerialWatcher();
    OSXOSEventHelper::startSerialWatcher();
    ASSERT_TRUE(pumpUntil([&] { return events->count(BUS_OS_SERIAL_DEVICE_ADDED) == 1; }));
    const std::uint64_t foreign = SerialRegistry::instance().attachSerialPort("/dev/cu.builtin", 0);
    ASSERT_TRUE(pumpUntil([&] { return events->count(BUS_OS_SERIAL_DEVICE_ADDED) == 2; }));
    settle();
    const auto added = events->records<OSDeviceAddedPayload>(BUS_OS_SERIAL_DEVICE_ADDED);
    EXPECT_EQ(added[0].port, 1);
    EXPECT_EQ(added[0].controllerLocation, driver->hostController(0)->locationId());
    EXPECT_EQ(added[1].name, "/dev/cu.builtin");
    EXPECT_EQ(added[1].port, 0);
    EXPECT_EQ(added[1].controllerLocation, 0U);
    EXPECT_EQ(events->count(BUS_SERIAL_DEVICE_BOUND), 1U)
        << "the used device's port, reported again, binds again; the foreign one binds nothing";
    SerialRegistry::instance().detachSerialPort(foreign);
}

} // namespace
