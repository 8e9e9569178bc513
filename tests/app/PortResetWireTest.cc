#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Bus.h"
#include "DriverWireFixture.h"
#include "MessageType.h"
#include "StandInDeviceRecord.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kResetDeviceAddress = 7;
constexpr std::uint8_t kHighSpeedCode = 2;
constexpr auto kUnit = std::chrono::milliseconds { 100 };

// The server's bind acknowledgement: status, speed, then the device's
// descriptors (a plain vendor-class device with one configuration).
Bytes bindAck()
{
    const Bytes descriptors { 18, 1, 0x00, 0x02, 0xFF, 0, 0, 64, 0x81, 0x07, 0x67, 0x55, 0x00, 0x01, 0, 0, 0,
        1, 9, 2, 18, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 0, 0xFF, 0, 0, 0 };
    Bytes payload(5, 0);
    putLittleEndian(payload, 33, 1, 4);
    payload[37 - 33] = kHighSpeedCode;
    payload.insert(payload.end(), descriptors.begin(), descriptors.end());
    return payload;
}

// A port reset from the system, through the client driver and the real
// connection, to the stand-in server and back.
class PortResetWireTest : public DriverWireFixture {
protected:
    void SetUp() override
    {
        DriverWireFixture::SetUp();
        connectServer();
    }

    void serverSends(int type, const Bytes& payload, std::optional<std::uint64_t> tag = std::nullopt)
    {
        std::string line = "send " + std::to_string(type) + " " + hex(payload)
            + " address=" + std::to_string(kResetDeviceAddress);
        if (tag)
            line += " tag=" + std::to_string(*tag);
        ASSERT_TRUE(server->command(line));
    }

    // Uses the device; the server binds it, and the system resets its port
    // on the way to enumerating it.
    std::optional<FakeServerProcess::Frame> useUntilPortReset()
    {
        reportDevice({ .address = kResetDeviceAddress });
        Bus::post(BUS_USE_DEVICE, at(kResetDeviceAddress, kConnectionId));
        if (!waitForFrame(MSG_USE_DEVICE)) {
            ADD_FAILURE() << "no use request reached the server";
            return std::nullopt;
        }
        if (!driver) {
            ADD_FAILURE() << "the application made no client driver of its own";
            return std::nullopt;
        }
        driver->setRequestSecond(kUnit);
        serverSends(MSG_BIND_ACK, bindAck());
        return waitForFrame(MSG_PORT_RESET);
    }
};

TEST_F(PortResetWireTest, aResetTheServerFailsIsLoggedAndTheSystemGoesOn)
{
    const auto reset = useUntilPortReset();
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->deviceAddress, kResetDeviceAddress);
    EXPECT_EQ(reset->payloadLength, 0u);
    EXPECT_EQ(reset->requestTag >> 32, 0u);

    Bytes failed(4, 0);
    putLittleEndian(failed, 33, static_cast<std::uint32_t>(-1), 4);
    serverSends(MSG_PORT_RESET_ACK, failed, reset->requestTag);
    // Only a reset answered with success lets the system create the device
    // and ask for its descriptors.
    ASSERT_TRUE(waitForFrame(MSG_CTRL_TRANSFER));
    EXPECT_TRUE(log.contains("Warning: hc 0 Port 1 failed to reset (error -1)"));
    EXPECT_FALSE(log.contains("reset did not complete in time"));
}

TEST_F(PortResetWireTest, aResetTheServerNeverAnswersEndsAtItsTimeAndTheSystemGoesOn)
{
    ASSERT_TRUE(useUntilPortReset());
    ASSERT_TRUE(server->command("silent"));
    ASSERT_TRUE(waitForFrame(MSG_CTRL_TRANSFER));
    EXPECT_TRUE(log.contains("Warning: Port 1 reset did not complete in time."));
}

} // namespace
