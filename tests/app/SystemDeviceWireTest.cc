// The system devices of a used device: the stand-in server plays a USB
// device with a serial or a video function, the real driver connects it to
// a virtual port, the simulated host enumerates it and publishes the
// function, the watchers report it, and the driver names the used device
// it belongs to. A serial function is a port that opens and carries the
// device's data both ways.

#include <algorithm> // for std::find
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <termios.h>

#include <gtest/gtest.h>

#include "Bus.h"
#include "CaptureKit.h"
#include "DriverWireFixture.h"
#include "IOUSBHostControllerInterface.h"
#include "MessageType.h"
#include "OSDeviceAddedPayload.h"
#include "OSXOSEventHelper.h"
#include "OsDeviceBoundEventPayload.h"
#include "SerialPortEnd.h"
#include "SerialRegistry.h"
#include "SyntheticCaptureBackend.h"

namespace {

constexpr auto kPortLimit = std::chrono::seconds { 20 };

class SystemDeviceWireTest : public DriverWireFixture {
protected:
    void SetUp() override
    {
        DriverWireFixture::SetUp();
        // Whole transfers in the server's record, for the data of the
        // serial ports.
        connectServer({ .hello = { "server_name=Bench", "hostname=bench", "server_serial=BENCH-0001",
                            "uuid=404142434445464748494a4b4c4d4e4f" },
            .extraArguments = { "--max-shown", "8192" } });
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

    // Uses the stand-in server's serial device (whose bulk OUT data come
    // back on its bulk IN endpoint) and returns the port it was given.
    std::string useSerialDevice(std::uint32_t address)
    {
        use(address, "serial", "Modem");
        if (!pumpUntil([&] { return events->count(BUS_SERIAL_DEVICE_BOUND) == 1; }))
            return {};
        return events->records<OsDeviceBoundEventPayload>(BUS_SERIAL_DEVICE_BOUND)[0].comPortName.utf8_string();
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
    // Without a private root the port is the pair's own terminal, which a
    // program opens and sets up as it likes.
    const SerialPortEnd port(bound[0].comPortName.utf8_string());
    ASSERT_TRUE(port.isTerminal()) << bound[0].comPortName;
    termios line {};
    ASSERT_EQ(::tcgetattr(port.fd(), &line), 0);
    for (const speed_t speed : { B9600, B115200, B921600 }) {
        ::cfsetspeed(&line, speed);
        EXPECT_EQ(::tcsetattr(port.fd(), TCSANOW, &line), 0);
        termios set {};
        ASSERT_EQ(::tcgetattr(port.fd(), &set), 0);
        EXPECT_EQ(::cfgetospeed(&set), speed);
    }
}

TEST_F(SystemDeviceWireTest, aSerialPortCarriesChunksOfEverySizeBothWaysInOrder)
{
    const std::string path = useSerialDevice(7);
    ASSERT_FALSE(path.empty()) << server->output();
    SerialPortEnd port(path);
    ASSERT_TRUE(port.isOpen()) << path;

    // One chunk at a time: each goes out whole and comes back whole.
    for (const std::size_t size : { 1, 2, 63, 64, 65, 511, 512, 513, 1000, 4095, 4096 }) {
        SCOPED_TRACE(size);
        const auto sent = serialPattern(size, static_cast<unsigned>(size));
        ASSERT_TRUE(port.writeAll(sent, kPortLimit));
        EXPECT_EQ(port.read(size, kPortLimit), sent);
    }
    // Every size from 1 to 4096 back to back, read while they are still
    // being written: nothing lost, repeated or out of place.
    SerialPortEnd::Bytes stream;
    for (std::size_t size = 1; size <= 4096; size += size < 64 ? 1 : 127) {
        const auto chunk = serialPattern(size, static_cast<unsigned>(size));
        stream.insert(stream.end(), chunk.begin(), chunk.end());
    }
    SerialPortEnd::Bytes back;
    std::size_t offset = 0;
    for (std::size_t size = 1; size <= 4096; size += size < 64 ? 1 : 127) {
        ASSERT_TRUE(port.writeAll(std::span(stream).subspan(offset, size), kPortLimit)) << size;
        offset += size;
        const auto some = port.read(size / 2, kPortLimit);
        back.insert(back.end(), some.begin(), some.end());
    }
    const auto rest = port.read(stream.size() - back.size(), kPortLimit);
    back.insert(back.end(), rest.begin(), rest.end());
    EXPECT_EQ(back.size(), stream.size());
    EXPECT_TRUE(back == stream);
}

TEST_F(SystemDeviceWireTest, whatAProgramWritesJustBeforeItClosesThePortStillReachesTheDevice)
{
    const std::string path = useSerialDevice(7);
    ASSERT_FALSE(path.empty()) << server->output();
    const auto sent = serialPattern(3 * 4096 + 17);
    {
        SerialPortEnd port(path);
        ASSERT_TRUE(port.writeAll(sent, kPortLimit));
    }
    // All of it reaches the device, in order, with the port closed.
    const auto dataOut = [&] {
        SerialPortEnd::Bytes data;
        for (const FakeServerProcess::Frame& frame : server->frames()) {
            // A bulk request: endpoint (4 bytes), a reserved byte, kind and
            // length (4 bytes each), then the data, which only OUT
            // requests carry.
            if (frame.type == MSG_BULK_INT_TRANSFER && frame.payload.size() > 13)
                data.insert(data.end(), frame.payload.begin() + 13, frame.payload.end());
        }
        return data;
    };
    EXPECT_TRUE(pumpUntil([&] { return dataOut().size() >= sent.size(); })) << dataOut().size();
    EXPECT_TRUE(dataOut() == sent);
}

TEST_F(SystemDeviceWireTest, theServerWithdrawingTheDeviceHangsUpItsPortAndLeavesNoPair)
{
    const int before = serialPairDescriptors();
    const std::string path = useSerialDevice(7);
    ASSERT_FALSE(path.empty()) << server->output();
    std::optional<SerialPortEnd> port(std::in_place, path);
    ASSERT_TRUE(port->isOpen()) << path;
    ASSERT_TRUE(port->writeAll(serialPattern(10), kPortLimit));
    ASSERT_EQ(port->read(10, kPortLimit), serialPattern(10));
    EXPECT_GT(serialPairDescriptors(), before);

    // The server takes the device back: the driver lets go of it and the
    // system tears it down.
    ASSERT_TRUE(server->command("send " + std::to_string(MSG_UNBIND_ACK) + " 00000000 address=7"));
    EXPECT_TRUE(port->waitForHangUp(kPortLimit));
    EXPECT_TRUE(pumpUntil([&] { return SerialRegistry::instance().calloutDevices().empty(); }));
    port.reset();
    EXPECT_EQ(serialPairDescriptors(), before);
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

    // The capture kit lists the device by that very name.
    CaptureKit::setBackends({ SyntheticCaptureBackend::instance() });
    CaptureKit::Context* context = CaptureKit::createContext();
    ASSERT_NE(context, nullptr);
    std::vector<wxString> listed;
    for (std::uint32_t device = 0; device < CaptureKit::deviceCount(context); ++device)
        listed.push_back(wxString::FromUTF8(CaptureKit::deviceUniqueId(context, device)));
    CaptureKit::releaseContext(context);
    EXPECT_NE(std::find(listed.begin(), listed.end(), bound[0].comPortName), listed.end()) << bound[0].comPortName;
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
