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
#include "LocalApplicationDriverServices.h"
#include "LookupStateChangePayload.h"
#include "MessageType.h"
#include "OSX11ClientDriver.h"
#include "ProtocolHandler.h"
#include "SimulatedUsbHost.h"
#include "TCPTransport.h"
#include "UseFlowFixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kConnectionId = 1; // the manager's first
constexpr std::uint32_t kAddress = 7;
constexpr std::uint8_t kConnectionUuidFirst = 0x40;
constexpr std::uint8_t kHighSpeedCode = 2;
constexpr auto kUnit = std::chrono::milliseconds { 100 };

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

void putLittleEndian(Bytes& payload, std::size_t messageOffset, std::uint64_t value, std::size_t width)
{
    for (std::size_t i = 0; i < width; ++i)
        payload[messageOffset - 33 + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The server's device record of the stick, bound to this client or not.
Bytes deviceRecord(std::uint8_t state, bool boundToUs)
{
    Bytes payload(226, 0);
    putLittleEndian(payload, 33, 0x0781, 2);
    putLittleEndian(payload, 35, 0x5567, 2);
    putLittleEndian(payload, 165, kAddress, 4);
    payload[169 - 33] = state;
    if (boundToUs) {
        for (std::size_t i = 0; i < 16; ++i)
            payload[170 - 33 + i] = static_cast<std::uint8_t>(kConnectionUuidFirst + i);
    }
    return payload;
}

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
class PortResetWireTest : public UseFlowFixture {
protected:
    void SetUp() override
    {
        UseFlowFixture::SetUp();
        SimulatedUsbHost::instance().resetInjections();
        SimulatedUsbHost::instance().clearViolations();
        // The product's own driver, on the simulated host controllers.
        driverServices = std::make_unique<LocalApplicationDriverServices>(*app);
        app->clientDriverFactory = [services = driverServices.get()] {
            return std::make_unique<OSX11ClientDriver>(services);
        };
        server = std::make_unique<FakeServerProcess>();
        ASSERT_NE(server->port(), 0) << "the stand-in server did not start";
        ConnectionManager::Options options;
        options.connection.createMessageHandler = ProtocolHandler::factory();
        manager = std::make_unique<ConnectionManager>(app.get(), &app->clientDriver, options);
        // The driver reaches its server through the application's manager.
        app->connectionManager = manager.get();

        LookupStateChangePayload change;
        change.transport = new TCPTransport(-1, app.get(), "127.0.0.1", server->port(), false);
        change.text = wxString::Format("127.0.0.1:%d", server->port());
        Bus::post(BUS_LOOKUP_STATE_CHANGE, change);
        ASSERT_TRUE(waitForFrame(MSG_CLIENT_READY));
    }

    void TearDown() override
    {
        if (app->clientDriver)
            app->clientDriver->shutdownDriver();
        if (manager) {
            Bus::post(BUS_DISCONNECT_ALL);
            EXPECT_TRUE(pumpUntil([&] { return manager->connectionCount() == 0; }));
            app->connectionManager = nullptr;
            manager.reset();
        }
        server.reset();
        UseFlowFixture::TearDown();
        EXPECT_EQ(SimulatedUsbHost::instance().violations(), std::vector<std::string> {});
    }

    std::optional<FakeServerProcess::Frame> waitForFrame(int type, std::size_t index = 0)
    {
        std::optional<FakeServerProcess::Frame> frame;
        pumpUntil([&] { return (frame = server->findFrame(type, index)).has_value(); });
        return frame;
    }

    void serverSends(int type, const Bytes& payload, std::optional<std::uint64_t> tag = std::nullopt)
    {
        std::string line
            = "send " + std::to_string(type) + " " + hex(payload) + " address=" + std::to_string(kAddress);
        if (tag)
            line += " tag=" + std::to_string(*tag);
        ASSERT_TRUE(server->command(line));
    }

    // Uses the device; the server binds it, and the system resets its port
    // on the way to enumerating it.
    std::optional<FakeServerProcess::Frame> useUntilPortReset()
    {
        serverSends(MSG_DEVICE_EVENT, deviceRecord(DeviceEvent::kStateAttached, false));
        const bool listed = pumpUntil([&] {
            std::lock_guard lock(app->connectionStatesMutex);
            const auto found = app->connectionStates.find(kConnectionId);
            return found != app->connectionStates.end() && !found->second->devices.empty();
        });
        if (!listed) {
            ADD_FAILURE() << "the application never listed the device";
            return std::nullopt;
        }
        Bus::post(BUS_USE_DEVICE, at(kAddress, kConnectionId));
        if (!waitForFrame(MSG_USE_DEVICE)) {
            ADD_FAILURE() << "no use request reached the server";
            return std::nullopt;
        }
        auto* driver = dynamic_cast<OSX11ClientDriver*>(app->clientDriver);
        if (!driver) {
            ADD_FAILURE() << "the application has no client driver of its own";
            return std::nullopt;
        }
        driver->setRequestSecond(kUnit);
        serverSends(MSG_BIND_ACK, bindAck());
        return waitForFrame(MSG_PORT_RESET);
    }

    std::unique_ptr<LocalApplicationDriverServices> driverServices;
    std::unique_ptr<FakeServerProcess> server;
    std::unique_ptr<ConnectionManager> manager;
};

TEST_F(PortResetWireTest, aResetTheServerFailsIsLoggedAndTheSystemGoesOn)
{
    const auto reset = useUntilPortReset();
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->deviceAddress, kAddress);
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
