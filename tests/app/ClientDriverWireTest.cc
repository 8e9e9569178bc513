#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Bus.h"
#include "DiskUtility.h"
#include "DriverWireFixture.h"
#include "IOUSBHostCIPortStateMachine.h"
#include "IOUSBHostControllerInterface.h"
#include "MessageType.h"
#include "SimulatedHostController.h"
#include "SimulatedHostDevice.h"
#include "SimulatedUsbHost.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kHighSpeed = 2;

// A bind acknowledgement's payload as the server writes it: status 1
// (bound), the speed code, then a keyboard's descriptors.
Bytes boundKeyboard()
{
    return { 1, 0, 0, 0, kHighSpeed,
        // device
        18, 1, 0x00, 0x02, 0, 0, 0, 8, 0x6D, 0x04, 0x1C, 0xC3, 0x00, 0x01, 1, 2, 0, 1,
        // configuration, interface (HID), endpoint
        9, 2, 25, 0, 1, 1, 0, 0xA0, 50, 9, 4, 0, 0, 1, 3, 1, 1, 0, 7, 5, 0x81, 3, 8, 0, 10 };
}

Bytes unbound()
{
    return { 0, 0, 0, 0 };
}

// The product's client driver on the simulated host, in the application,
// behind a real connection to the stand-in server.
class ClientDriverWireTest : public DriverWireFixture {
protected:
    void SetUp() override
    {
        // No server answers the system's enumeration here; its requests
        // give up quickly.
        requestSecond = std::chrono::milliseconds(5);
        DriverWireFixture::SetUp();
        connectServer();
        createDriver();
    }

    void serverSends(int type, const Bytes& payload, std::uint32_t address)
    {
        ASSERT_TRUE(server->command(
            "send " + std::to_string(type) + " " + hex(payload) + " address=" + std::to_string(address)));
    }

    [[nodiscard]] bool connected(std::size_t controller, std::uint8_t port) const
    {
        return driver->hostController(controller)->portStateMachine(port)->connected();
    }
};

TEST_F(ClientDriverWireTest, serverBindsFillThePortsInOrderAndTheOneTooManyIsGivenBack)
{
    for (std::uint32_t address = 1; address <= 46; ++address)
        serverSends(MSG_BIND_ACK, boundKeyboard(), address);
    ASSERT_TRUE(pumpUntil([&] { return driver->devicePort(kConnectionId, 46).has_value(); }));

    const auto first = driver->portView(0, 1);
    EXPECT_EQ(first.connectionId, kConnectionId);
    EXPECT_EQ(first.deviceAddress, 1U);
    EXPECT_EQ(first.portStatus, 0x300U) << "high speed";
    EXPECT_EQ(driver->devicePort(kConnectionId, 1), 1);
    EXPECT_TRUE(connected(0, 1));
    EXPECT_EQ(driver->portView(1, 1).deviceAddress, 16U);
    EXPECT_EQ(driver->devicePort(kConnectionId, 16), 1);
    EXPECT_TRUE(connected(1, 1));
    EXPECT_EQ(driver->devicePort(kConnectionId, 46), 0);

    // The one without a port goes back to its server.
    const auto stop = waitForFrame(MSG_STOP_USING_DEVICE);
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->deviceAddress, 46U);
    EXPECT_TRUE(log.contains("There are no more virtual ports available, all 45 in-use"));
    const auto stops = posted->records<QualifiedAddressPayload>(BUS_PERFORM_STOP_USING_DEVICE);
    ASSERT_EQ(stops.size(), 1U);
    EXPECT_EQ(stops.front().address, 46U);
    EXPECT_EQ(stops.front().connectionId, kConnectionId);

    serverSends(MSG_UNBIND_ACK, unbound(), 46);
    ASSERT_TRUE(pumpUntil([&] { return log.contains("Did not find device to unbind!"); }));
    EXPECT_EQ(driver->devicePort(kConnectionId, 46), std::nullopt);

    // The server ending a use disconnects the device's port.
    serverSends(MSG_UNBIND_ACK, unbound(), 16);
    ASSERT_TRUE(pumpUntil([&] { return !connected(1, 1); }));
    EXPECT_EQ(driver->devicePort(kConnectionId, 16), std::nullopt);
    EXPECT_TRUE(connected(0, 1));
}

TEST_F(ClientDriverWireTest, aUsedSticksDiskIsUnmountedBeforeItIsGivenBack)
{
    // The stand-in device answers the whole enumeration; nothing here waits
    // for a time-out.
    driver->setRequestSecond(std::chrono::milliseconds(1000));
    ASSERT_TRUE(server->command("usb-device 5 storage"));
    Bus::post(BUS_PERFORM_USE_DEVICE, at(5, kConnectionId));
    SimulatedHostController& system = driver->hostController(0)->host();
    ASSERT_TRUE(pumpUntil([&] {
        const auto device = system.device(1);
        return device && device->state != SimulatedHostDevice::State::Enumerating;
    })) << server->output();
    ASSERT_EQ(system.device(1)->state, SimulatedHostDevice::State::Configured) << server->output();
    EXPECT_EQ(driver->massStorageAddress(kConnectionId, 5), 1U) << "the address the system gave it";
    const auto mounted = SimulatedUsbHost::instance().mountedDisks();
    ASSERT_EQ(mounted.size(), 1U) << "the system mounted the stick's disk";
    EXPECT_EQ(mounted.front().controllerLocation, driver->hostController(0)->locationId());
    DiskUtility::clearHistory();

    Bus::post(BUS_PERFORM_STOP_USING_DEVICE, at(5, kConnectionId));
    ASSERT_TRUE(waitForFrame(MSG_STOP_USING_DEVICE));
    // The unmount ran on the main thread before the request was sent.
    EXPECT_EQ(DiskUtility::history(),
        (std::vector<std::vector<std::string>> {
            { "diskutil", "unmountDisk", "/dev/" + mounted.front().bsdName } }));
    EXPECT_EQ(driver->massStorageAddress(kConnectionId, 5), std::nullopt);
    ASSERT_TRUE(pumpUntil([&] { return !connected(0, 1); })) << "the server's unbind";
    ASSERT_TRUE(system.waitForNoDevice(1));
}

} // namespace
