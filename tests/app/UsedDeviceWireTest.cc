#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Bus.h"
#include "ConnectionManager.h"
#include "FakeServerProcess.h"
#include "IOUSBHostCIMessageStatus.h"
#include "IOUSBHostControllerInterface.h"
#include "LocalApplicationDriverServices.h"
#include "LookupStateChangePayload.h"
#include "MessageType.h"
#include "OSX11ClientDriver.h"
#include "ProtocolHandler.h"
#include "SimulatedHostController.h"
#include "SimulatedUsbHost.h"
#include "TCPTransport.h"
#include "UsbSetupPacket.h"
#include "UseFlowFixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kConnectionId = 1; // the manager's first
constexpr std::uint32_t kAddress = 7;
constexpr std::uint8_t kBulkOut = 0x02;
constexpr std::uint8_t kBulkIn = 0x81;
constexpr std::uint8_t kInterruptIn = 0x83;
// One second of the driver's request time-outs.
constexpr auto kSecond = std::chrono::milliseconds { 50 };

Bytes pattern(std::size_t size)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 13 + (i >> 9));
    return bytes;
}

Bytes deviceRecord()
{
    Bytes payload(226, 0);
    const auto put = [&payload](std::size_t offset, std::uint32_t value, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i)
            payload[offset - 33 + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    put(33, 0x0781, 2);
    put(35, 0x5567, 2);
    put(165, kAddress, 4);
    payload[169 - 33] = DeviceEvent::kStateAttached;
    return payload;
}

std::string hex(const Bytes& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// A device of the stand-in server used through the whole road: the
// application's use request, the real connection and protocol handler, the
// client driver, and the simulated host that enumerates the device and puts
// the test's transfers on its endpoints.
class UsedDeviceWireTest : public UseFlowFixture {
protected:
    void SetUp() override
    {
        UseFlowFixture::SetUp();
        SimulatedUsbHost::instance().clearViolations();
        services = std::make_unique<LocalApplicationDriverServices>(*app);
        app->clientDriverFactory = [this] {
            auto made = std::make_unique<OSX11ClientDriver>(services.get());
            made->setRequestSecond(kSecond);
            return made;
        };
        server = std::make_unique<FakeServerProcess>();
        ASSERT_NE(server->port(), 0) << "the stand-in server did not start";
        ASSERT_TRUE(server->command("usb-device " + std::to_string(kAddress) + " echo"));
        ConnectionManager::Options options;
        options.connection.createMessageHandler = ProtocolHandler::factory();
        manager = std::make_unique<ConnectionManager>(app.get(), &app->clientDriver, options);
        // The driver's messages go out through the application's manager.
        app->connectionManager = manager.get();
        LookupStateChangePayload change;
        change.transport = new TCPTransport(-1, app.get(), "127.0.0.1", server->port(), false);
        change.text = wxString::Format("127.0.0.1:%d", server->port());
        Bus::post(BUS_LOOKUP_STATE_CHANGE, change);
        ASSERT_TRUE(pumpUntil([&] { return server->findFrame(MSG_CLIENT_READY).has_value(); }));
        ASSERT_TRUE(server->command("send " + std::to_string(MSG_DEVICE_EVENT) + " " + hex(deviceRecord())
            + " address=" + std::to_string(kAddress)));
        ASSERT_TRUE(pumpUntil([&] {
            std::lock_guard lock(app->connectionStatesMutex);
            const auto found = app->connectionStates.find(kConnectionId);
            return found != app->connectionStates.end() && !found->second->devices.empty();
        }));

        // The driver is made and its controllers powered on before the use
        // goes out: a bind that reaches the driver before its ports are
        // powered is lost, since the power-on resets the port's status.
        app->createClientDriver();
        ASSERT_NE(app->clientDriver, nullptr);
        driver = static_cast<OSX11ClientDriver*>(app->clientDriver);
        for (std::size_t index = 0; index < OSX11ClientDriver::kControllerCount; ++index)
            ASSERT_TRUE(driver->hostController(index)->host().waitForPowerOn());
        Bus::post(BUS_USE_DEVICE, at(kAddress, kConnectionId));
        ASSERT_TRUE(pumpUntil([&] { return server->findFrame(MSG_USE_DEVICE).has_value(); }));
        controller = driver->hostController(0);
        const auto configured = host().waitForDevice(1);
        ASSERT_TRUE(configured.has_value()) << "the device was not enumerated";
        address = *configured;
    }

    void TearDown() override
    {
        if (driver)
            driver->shutdownDriver();
        controller.reset();
        if (manager) {
            Bus::post(BUS_DISCONNECT_ALL);
            EXPECT_TRUE(pumpUntil([&] { return manager->connectionCount() == 0; }));
            app->connectionManager = nullptr;
            manager.reset();
        }
        server.reset();
        UseFlowFixture::TearDown();
        services.reset();
        EXPECT_EQ(SimulatedUsbHost::instance().violations(), std::vector<std::string> {});
        SimulatedUsbHost::instance().clearViolations();
    }

    SimulatedHostController& host() { return controller->host(); }

    bool serverDoes(const std::string& line) { return server->command(line); }

    std::unique_ptr<LocalApplicationDriverServices> services;
    std::unique_ptr<FakeServerProcess> server;
    std::unique_ptr<ConnectionManager> manager;
    OSX11ClientDriver* driver = nullptr;
    std::shared_ptr<IOUSBHostControllerInterface> controller;
    std::uint8_t address = 0;
};

TEST_F(UsedDeviceWireTest, bulkDataOfEverySizeGoesOutAndComesBackByteExact)
{
    for (const std::size_t size : { 1u, 512u, 4096u, 65536u, 1u << 20 }) {
        SCOPED_TRACE(size);
        Bytes out = pattern(size);
        EXPECT_EQ(host().transfer(address, kBulkOut, out),
            (SimulatedTransferResult { IOUSBHostCIMessageStatusSuccess, static_cast<std::uint32_t>(size) }));
        Bytes in(size, 0);
        EXPECT_EQ(host().transfer(address, kBulkIn, in),
            (SimulatedTransferResult { IOUSBHostCIMessageStatusSuccess, static_cast<std::uint32_t>(size) }));
        EXPECT_TRUE(in == out);
    }
}

TEST_F(UsedDeviceWireTest, controlDataStagesTravelByteExactBothWays)
{
    Bytes out = pattern(64);
    EXPECT_EQ(host().controlTransfer(address, { 0x40, 1, 0, 0, 64 }, out),
        (SimulatedTransferResult { IOUSBHostCIMessageStatusSuccess, 64 }));
    Bytes in(64, 0);
    EXPECT_EQ(host().controlTransfer(address, { 0xC0, 1, 0, 0, 64 }, in),
        (SimulatedTransferResult { IOUSBHostCIMessageStatusSuccess, 64 }));
    EXPECT_EQ(in, out);
}

TEST_F(UsedDeviceWireTest, stallsAndAVanishedDeviceReachTheSystemAsTheirStatus)
{
    Bytes data(512, 0);
    ASSERT_TRUE(serverDoes("usb-stall " + std::to_string(kAddress) + " 0x81"));
    EXPECT_EQ(host().transfer(address, kBulkIn, data),
        (SimulatedTransferResult { IOUSBHostCIMessageStatusStallError, 0 }));
    // Clearing the halt goes to the server and lifts the stall there.
    EXPECT_TRUE(host().resetEndpoint(address, kBulkIn));
    // The server's list of what it received may trail its answers.
    ASSERT_TRUE(pumpUntil([&] { return server->findFrame(MSG_ENDPOINT_RESET).has_value(); }));
    const auto reset = server->findFrame(MSG_ENDPOINT_RESET);
    ASSERT_EQ(reset->payload.size(), 4u);
    EXPECT_EQ(reset->payload[0], kBulkIn);
    Bytes out = pattern(32);
    EXPECT_EQ(host().transfer(address, kBulkOut, out),
        (SimulatedTransferResult { IOUSBHostCIMessageStatusSuccess, 32 }));
    EXPECT_EQ(host().transfer(address, kBulkIn, data),
        (SimulatedTransferResult { IOUSBHostCIMessageStatusSuccess, 32 }));

    Bytes status(2, 0);
    EXPECT_EQ(host().controlTransfer(address, { 0xC0, 0x7F, 0, 0, 2 }, status),
        (SimulatedTransferResult { IOUSBHostCIMessageStatusStallError, 0 }))
        << "a request the device does not know";

    ASSERT_TRUE(serverDoes("usb-gone " + std::to_string(kAddress)));
    EXPECT_EQ(host().transfer(address, kBulkOut, out),
        (SimulatedTransferResult { IOUSBHostCIMessageStatusOffline, 0 }));
}

TEST_F(UsedDeviceWireTest, controlRequestOfASilentServerTimesOut)
{
    ASSERT_TRUE(serverDoes("usb-silent " + std::to_string(kAddress) + " ctrl on"));
    Bytes descriptor(18, 0);
    EXPECT_EQ(host().controlTransfer(
                  address, UsbSetupPacket::getDescriptor(UsbSetupPacket::kDeviceDescriptor, 18), descriptor),
        (SimulatedTransferResult { IOUSBHostCIMessageStatusTimeout, 0 }));
    EXPECT_EQ(driver->pendingRequestCount(), 0u);
}

TEST_F(UsedDeviceWireTest, interruptTransferParkedAtTheServerHoldsUpNoBulk)
{
    Bytes report(8, 0);
    const auto interrupt = host().submitTransfer(address, kInterruptIn, report);
    ASSERT_NE(interrupt, nullptr);
    Bytes out = pattern(4096);
    Bytes in(4096, 0);
    EXPECT_EQ(host().transfer(address, kBulkOut, out),
        (SimulatedTransferResult { IOUSBHostCIMessageStatusSuccess, 4096 }));
    EXPECT_EQ(host().transfer(address, kBulkIn, in),
        (SimulatedTransferResult { IOUSBHostCIMessageStatusSuccess, 4096 }));
    EXPECT_EQ(in, out);
    EXPECT_FALSE(host().wait(interrupt, std::chrono::milliseconds { 0 }).has_value());

    ASSERT_TRUE(serverDoes("usb-interrupt " + std::to_string(kAddress) + " 0a0b0c"));
    EXPECT_EQ(host().wait(interrupt), (SimulatedTransferResult { IOUSBHostCIMessageStatusSuccess, 3 }));
    EXPECT_EQ(report, (Bytes { 0x0A, 0x0B, 0x0C, 0, 0, 0, 0, 0 }));
}

TEST_F(UsedDeviceWireTest, pauseGivesUpABulkTransferTheServerHolds)
{
    // Nothing to read: the server keeps the request, as a device NAKs.
    Bytes in(512, 0);
    const auto transfer = host().submitTransfer(address, kBulkIn, in);
    ASSERT_NE(transfer, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return server->findFrame(MSG_BULK_INT_TRANSFER).has_value(); }));
    EXPECT_TRUE(host().pauseEndpoint(address, kBulkIn));
    EXPECT_EQ(host().wait(transfer, std::chrono::milliseconds { 0 }),
        (SimulatedTransferResult { IOUSBHostCIMessageStatusTimeout, 0 }));
}

} // namespace
