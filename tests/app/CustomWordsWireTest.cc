#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AddressConnIdStringPayload.h"
#include "Bus.h"
#include "ConnectionManager.h"
#include "FakeServerProcess.h"
#include "LookupStateChangePayload.h"
#include "MessageType.h"
#include "ProtocolHandler.h"
#include "StandInDeviceRecord.h"
#include "TCPTransport.h"
#include "UseFlowFixture.h"

namespace {

constexpr std::uint16_t kCustomWordsConnectionId = 1; // the manager's first
constexpr std::uint32_t kCustomWordsAddress = 7;

std::string hexOfText(const std::string& text)
{
    return hex(std::vector<std::uint8_t>(text.begin(), text.end())) + "00";
}

// One message as the server should have decoded it.
struct Sent {
    int type = -1;
    std::uint32_t address = 0;
    std::string payload {}; // hex
    bool operator==(const Sent&) const = default;
};

void PrintTo(const Sent& sent, std::ostream* out)
{
    *out << "type=" << sent.type << " address=" << sent.address << " payload=" << sent.payload;
}

struct WordRow {
    std::string name {};
    std::string text {};
    std::vector<Sent> sent {};
};

void PrintTo(const WordRow& row, std::ostream* out)
{
    *out << row.name;
}

// The custom words about a device, from the application's records through
// the product's protocol handler and a real connection to the stand-in
// server, which says what bytes arrived.
class CustomWordsWireTest : public UseFlowFixture, public ::testing::WithParamInterface<WordRow> {
protected:
    void SetUp() override
    {
        // The power cycle's pause is not waited out here.
        appServices.powerCycleWait = [](std::chrono::milliseconds) { };
        UseFlowFixture::SetUp();
        server = std::make_unique<FakeServerProcess>();
        ASSERT_NE(server->port(), 0) << "the stand-in server did not start";
        ConnectionManager::Options options;
        options.connection.createMessageHandler = ProtocolHandler::factory();
        manager = std::make_unique<ConnectionManager>(app.get(), &app->driverSink, options);

        LookupStateChangePayload change;
        change.transport = std::make_shared<TCPTransport>(-1, app.get(), "127.0.0.1", server->port(), false);
        change.text = wxString::Format("127.0.0.1:%d", server->port());
        Bus::post(BUS_LOOKUP_STATE_CHANGE, change);
        // Sent once the protocol handler is bound: from then on requests
        // for the server reach it.
        ASSERT_TRUE(pumpUntil([&] { return server->findFrame(MSG_CLIENT_READY).has_value(); }));
        deliverDevice(device(kCustomWordsConnectionId, kCustomWordsAddress, 1));
    }

    void TearDown() override
    {
        if (manager) {
            Bus::post(BUS_DISCONNECT_ALL);
            EXPECT_TRUE(pumpUntil([&] { return manager->connectionCount() == 0; }));
            manager.reset();
        }
        app->joinPowerCycleThreads();
        server.reset();
        UseFlowFixture::TearDown();
    }

    // What the client sent between its hello and the end marker, in
    // order; nothing until the marker has come.
    std::optional<std::vector<Sent>> requests() const
    {
        std::vector<Sent> out;
        bool ready = false;
        for (const FakeServerProcess::Frame& frame : server->frames()) {
            if (frame.type == MSG_CUSTOM_COMMAND && hex(frame.payload) == hexOfText(kEndMarker))
                return out;
            if (ready && frame.type != MSG_PING)
                out.push_back({ frame.type, frame.deviceAddress, hex(frame.payload) });
            ready = ready || frame.type == MSG_CLIENT_READY;
        }
        return std::nullopt;
    }

    static constexpr const char* kEndMarker = "end of test";

    std::unique_ptr<FakeServerProcess> server;
    std::unique_ptr<ConnectionManager> manager;
};

TEST_P(CustomWordsWireTest, reachesTheServerAsItsRequest)
{
    const WordRow& row = GetParam();
    Bus::post(BUS_CUSTOM_EVENT,
        AddressConnIdStringPayload(
            kCustomWordsAddress, kCustomWordsConnectionId, wxString::FromUTF8(row.text)));
    // A device the records do not hold gets nothing.
    Bus::post(BUS_CUSTOM_EVENT,
        AddressConnIdStringPayload(
            kCustomWordsAddress + 1, kCustomWordsConnectionId, wxString::FromUTF8(row.text)));
    settle();
    // The power cycle's second step comes from its own thread.
    app->joinPowerCycleThreads();
    // Requests of one connection reach its server in the order they were
    // posted, so everything the words sent is in before this.
    Bus::post(BUS_SEND_CUSTOM_COMMAND,
        AddressConnIdStringPayload(kCustomWordsAddress, kCustomWordsConnectionId, kEndMarker));
    ASSERT_TRUE(pumpUntil([&] { return requests().has_value(); })) << server->output();
    EXPECT_EQ(*requests(), row.sent);
}

INSTANTIATE_TEST_SUITE_P(Words, CustomWordsWireTest,
    ::testing::Values(
        WordRow {
            .name = "claimPort", .text = "claim_port", .sent = { { MSG_CLAIM_PORT, kCustomWordsAddress } } },
        WordRow { .name = "releasePort",
            .text = "release_port",
            .sent = { { MSG_RELEASE_PORT, kCustomWordsAddress } } },
        // A switch of the whole server: no device is named.
        WordRow { .name = "autoprobeOff", .text = "autoprobe_off", .sent = { { MSG_AUTOPROBE_OFF, 0 } } },
        WordRow { .name = "autoprobeOn", .text = "autoprobe_on", .sent = { { MSG_AUTOPROBE_ON, 0 } } },
        WordRow { .name = "portOn",
            .text = "port=on",
            .sent = { { MSG_PORT_POWER_CONTROL, kCustomWordsAddress, "01000000" } } },
        WordRow { .name = "portOff",
            .text = "port=off",
            .sent = { { MSG_PORT_POWER_CONTROL, kCustomWordsAddress, "00000000" } } },
        WordRow { .name = "powerCycle",
            .text = "power_cycle_port",
            .sent = { { MSG_PORT_POWER_CONTROL, kCustomWordsAddress, "00000000" },
                { MSG_PORT_POWER_CONTROL, kCustomWordsAddress, "01000000" } } },
        // The words are exact: in another case they are text for the server,
        // whose message names no device.
        WordRow { .name = "wordInOtherCase",
            .text = "Port=on",
            .sent = { { MSG_CUSTOM_COMMAND, 0, hexOfText("Port=on") } } },
        // The ids are put in for the server; the address and serial are the
        // hooks' alone and stay as written.
        WordRow { .name = "serverCommandWithPlaceholders",
            .text = "reset $VENDOR_ID$:$PRODUCT_ID$ $ADDRESS$ $SERVER_SERIAL$",
            .sent = { { MSG_CUSTOM_COMMAND, 0, hexOfText("reset 0781:5567 $ADDRESS$ $SERVER_SERIAL$") } } }),
    [](const auto& info) { return info.param.name; });

} // namespace
