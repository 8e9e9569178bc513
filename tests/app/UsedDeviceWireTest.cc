#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Bus.h"
#include "DriverWireFixture.h"
#include "IOUSBHostCIMessageStatus.h"
#include "IOUSBHostControllerInterface.h"
#include "MessageType.h"
#include "SimulatedHostController.h"
#include "UsbSetupPacket.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kUsedDeviceAddress = 7;
// Bit 7 of a USB endpoint address gives the direction: 0x81 is endpoint 1 towards the host, 0x02
// is endpoint 2 towards the device.
constexpr std::uint8_t kBulkOut = 0x02;
constexpr std::uint8_t kBulkIn = 0x81;
constexpr std::uint8_t kInterruptIn = 0x83;
// One second of the driver's request time-outs.
constexpr auto kSecond = std::chrono::milliseconds { 50 };

// The product alone repeats every 256 bytes; the shifted term adds one for each 512-byte block, so
// neighbouring blocks differ. Byte 0 is 0, byte 256 is 0 again (3328 mod 256), and byte 512 is 1.
// A lost or swapped block therefore shows up in the comparison.
Bytes pattern(std::size_t size)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 13 + (i >> 9));
    return bytes;
}

// A device of the stand-in server used through the whole road: the
// application's use request, the real connection and protocol handler, the
// client driver, and the simulated host that enumerates the device and puts
// the test's transfers on its endpoints.
class UsedDeviceWireTest : public DriverWireFixture {
protected:
    void SetUp() override
    {
        requestSecond = kSecond;
        DriverWireFixture::SetUp();
        connectServer();
        // The server has to know the device before the use request for it arrives.
        ASSERT_TRUE(server->command("usb-device " + std::to_string(kUsedDeviceAddress) + " echo"));
        reportDevice({ .address = kUsedDeviceAddress });
        createDriver();
        Bus::post(BUS_USE_DEVICE, at(kUsedDeviceAddress, kConnectionId));
        ASSERT_TRUE(pumpUntil([&] { return server->findFrame(MSG_USE_DEVICE).has_value(); }));
        controller = driver->hostController(0);
        const auto configured = host().waitForDevice(1);
        ASSERT_TRUE(configured.has_value()) << "the device was not enumerated";
        // The address on the simulated host's bus, which transfers take; server commands and bus
        // requests take kUsedDeviceAddress instead.
        address = *configured;
    }

    void TearDown() override
    {
        // TearDown() also runs after a failed assertion in SetUp(), when there may be no driver
        // yet.
        if (driver)
            driver->shutdownDriver();
        controller.reset();
        DriverWireFixture::TearDown();
    }

    // Valid only once SetUp() has fetched the controller.
    SimulatedHostController& host() { return controller->host(); }

    bool serverDoes(const std::string& line) { return server->command(line); }

    std::shared_ptr<IOUSBHostControllerInterface> controller;
    std::uint8_t address = 0;
};

TEST_F(UsedDeviceWireTest, bulkDataOfEverySizeGoesOutAndComesBackByteExact)
{
    for (const std::size_t size : { 1u, 512u, 4096u, 65536u, 1u << 20 }) {
        SCOPED_TRACE(size);
        Bytes out = pattern(size);
        // The result pairs the status with the byte count, so a short transfer fails even when it
        // reports success.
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
    // 0x40 is a vendor request to the device with a 64-byte data stage; 0xC0 below sets the
    // direction bit and reads the same bytes back.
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
    ASSERT_TRUE(serverDoes("usb-stall " + std::to_string(kUsedDeviceAddress) + " 0x81"));
    EXPECT_EQ(host().transfer(address, kBulkIn, data),
        (SimulatedTransferResult { IOUSBHostCIMessageStatusStallError, 0 }));
    // Clearing the halt goes to the server and lifts the stall there.
    EXPECT_TRUE(host().resetEndpoint(address, kBulkIn));
    // The server's list of what it received may trail its answers.
    ASSERT_TRUE(pumpUntil([&] { return server->findFrame(MSG_ENDPOINT_RESET).has_value(); }));
    const auto reset = server->findFrame(MSG_ENDPOINT_RESET);
    // Checked fatally, because the next line reads the first payload byte.
    ASSERT_EQ(reset->payload.size(), 4u);
    EXPECT_EQ(reset->payload[0], kBulkIn);
    Bytes out = pattern(32);
    EXPECT_EQ(host().transfer(address, kBulkOut, out),
        (SimulatedTransferResult { IOUSBHostCIMessageStatusSuccess, 32 }));
    // The buffer holds 512 bytes but only 32 were echoed, so the count shows what the device sent,
    // not what was asked for.
    EXPECT_EQ(host().transfer(address, kBulkIn, data),
        (SimulatedTransferResult { IOUSBHostCIMessageStatusSuccess, 32 }));

    Bytes status(2, 0);
    EXPECT_EQ(host().controlTransfer(address, { 0xC0, 0x7F, 0, 0, 2 }, status),
        (SimulatedTransferResult { IOUSBHostCIMessageStatusStallError, 0 }))
        << "a request the device does not know";

    // Comes last, since the device answers no transfer from here on.
    ASSERT_TRUE(serverDoes("usb-gone " + std::to_string(kUsedDeviceAddress)));
    EXPECT_EQ(host().transfer(address, kBulkOut, out),
        (SimulatedTransferResult { IOUSBHostCIMessageStatusOffline, 0 }));
}

TEST_F(UsedDeviceWireTest, controlRequestOfASilentServerTimesOut)
{
    // Silenced only after SetUp(), because enumeration itself needs control requests to be
    // answered.
    ASSERT_TRUE(serverDoes("usb-silent " + std::to_string(kUsedDeviceAddress) + " ctrl on"));
    Bytes descriptor(18, 0);
    EXPECT_EQ(host().controlTransfer(
                  address, UsbSetupPacket::getDescriptor(UsbSetupPacket::kDeviceDescriptor, 18), descriptor),
        (SimulatedTransferResult { IOUSBHostCIMessageStatusTimeout, 0 }));
    // The request that timed out must also have left the driver's pending list.
    EXPECT_EQ(driver->pendingRequestCount(), 0u);
}

TEST_F(UsedDeviceWireTest, interruptTransferParkedAtTheServerHoldsUpNoBulk)
{
    Bytes report(8, 0);
    // Returns without waiting for the data, so report has to outlive the transfer that fills it
    // later.
    const auto interrupt = host().submitTransfer(address, kInterruptIn, report);
    ASSERT_NE(interrupt, nullptr);
    Bytes out = pattern(4096);
    Bytes in(4096, 0);
    EXPECT_EQ(host().transfer(address, kBulkOut, out),
        (SimulatedTransferResult { IOUSBHostCIMessageStatusSuccess, 4096 }));
    EXPECT_EQ(host().transfer(address, kBulkIn, in),
        (SimulatedTransferResult { IOUSBHostCIMessageStatusSuccess, 4096 }));
    EXPECT_EQ(in, out);
    // A zero wait only polls: no value means that the interrupt transfer is still open after both
    // bulk transfers have finished.
    EXPECT_FALSE(host().wait(interrupt, std::chrono::milliseconds { 0 }).has_value());

    ASSERT_TRUE(serverDoes("usb-interrupt " + std::to_string(kUsedDeviceAddress) + " 0a0b0c"));
    EXPECT_EQ(host().wait(interrupt), (SimulatedTransferResult { IOUSBHostCIMessageStatusSuccess, 3 }));
    // Three bytes arrive in an eight-byte buffer; the other five keep their zeros.
    EXPECT_EQ(report, (Bytes { 0x0A, 0x0B, 0x0C, 0, 0, 0, 0, 0 }));
}

TEST_F(UsedDeviceWireTest, pauseGivesUpABulkTransferTheServerHolds)
{
    // Nothing to read: the server keeps the request, as a device NAKs.
    Bytes in(512, 0);
    const auto transfer = host().submitTransfer(address, kBulkIn, in);
    ASSERT_NE(transfer, nullptr);
    // Pausing before the request has reached the server would not test a transfer that the server
    // holds.
    ASSERT_TRUE(pumpUntil([&] { return server->findFrame(MSG_BULK_INT_TRANSFER).has_value(); }));
    EXPECT_TRUE(host().pauseEndpoint(address, kBulkIn));
    // The zero wait requires the transfer to be finished already when pauseEndpoint() returns.
    EXPECT_EQ(host().wait(transfer, std::chrono::milliseconds { 0 }),
        (SimulatedTransferResult { IOUSBHostCIMessageStatusTimeout, 0 }));
}

} // namespace
