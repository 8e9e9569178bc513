#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Bus.h"
#include "ConnectionManager.h"
#include "FakeServerProcess.h"
#include "LookupStateChangePayload.h"
#include "MessageBoxEvent.h"
#include "MessageType.h"
#include "ProtocolHandler.h"
#include "StandInDeviceRecord.h"
#include "TCPTransport.h"
#include "UseFlowFixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// What the stand-in server calls itself in its hello reply, and the
// connection's name there, which a device bound to us carries.
constexpr const char* kServerKey = "STANDIN-0001";
constexpr std::uint8_t kConnectionUuidFirst = 0x40;
constexpr std::uint16_t kConnectionId = 1; // the manager's first
constexpr std::uint32_t kAddress = 7;

// The server's bind statuses, as the server writes them.
constexpr std::int32_t kBound = 1;
constexpr std::int32_t kFailed = -1;
constexpr std::int32_t kNeedsPassword = -7;

// A device record in the server's layout (offsets from the start of the
// message): ids, product name, address, state and the connection it is
// bound to.
Bytes stickRecord(std::uint8_t state, bool boundToUs)
{
    Bytes payload(226, 0);
    putLittleEndian(payload, 33, 0x0781, 2);
    putLittleEndian(payload, 35, 0x5567, 2);
    const std::string product = "Stick";
    std::copy(product.begin(), product.end(), payload.begin() + (101 - 33));
    putLittleEndian(payload, 165, kAddress, 4);
    payload[169 - 33] = state;
    if (boundToUs) {
        for (std::size_t i = 0; i < 16; ++i)
            payload[170 - 33 + i] = static_cast<std::uint8_t>(kConnectionUuidFirst + i);
    }
    return payload;
}

Bytes status(std::int32_t value)
{
    Bytes bytes(4, 0);
    putLittleEndian(bytes, 33, static_cast<std::uint32_t>(value), 4);
    return bytes;
}

// The whole road of a use and its release: the application's records and
// hooks, a real connection manager and connection with the product's
// protocol handler, and the stand-in server on loopback TCP.
class UseFlowWireTest : public UseFlowFixture {
protected:
    void SetUp() override
    {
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
        ASSERT_TRUE(pumpUntil([&] {
            const auto found = app->registry().findConnection(kConnectionId);
            return found && found->connectionEvent
                && (found->connectionEvent->state & ConnectionEvent::kStateHelloHandled) != 0;
        }));
        // Sent once the protocol handler is bound: from then on the
        // server's messages are handled.
        ASSERT_TRUE(waitForFrame(MSG_CLIENT_READY));
    }

    void TearDown() override
    {
        if (manager) {
            Bus::post(BUS_DISCONNECT_ALL);
            EXPECT_TRUE(pumpUntil([&] { return manager->connectionCount() == 0; }));
            manager.reset();
        }
        server.reset();
        UseFlowFixture::TearDown();
    }

    std::optional<FakeServerProcess::Frame> waitForFrame(int type, std::size_t index = 0)
    {
        std::optional<FakeServerProcess::Frame> frame;
        pumpUntil([&] { return (frame = server->findFrame(type, index)).has_value(); });
        return frame;
    }

    // The server sends a message about the device.
    void serverSends(int type, const Bytes& payload)
    {
        ASSERT_TRUE(server->command(
            "send " + std::to_string(type) + " " + hex(payload) + " address=" + std::to_string(kAddress)));
    }

    void serverReportsDevice(std::uint8_t state, bool boundToUs)
    {
        serverSends(MSG_DEVICE_EVENT, stickRecord(state, boundToUs));
        ASSERT_TRUE(pumpUntil([&] {
            const auto found = app->registry().findConnection(kConnectionId);
            return found && !found->devices.empty() && found->devices.front().state == state;
        }));
    }

    wxString hookKey(const char* hookEvent, int rank) const
    {
        switch (rank) {
        case 1:
            return wxString::Format("/Events/%s.0781.5567.%u.%s", hookEvent, kAddress, kServerKey);
        case 2:
            return wxString::Format("/Events/%s.0781.5567", hookEvent);
        default:
            return wxString::Format("/Events/%s.%s", hookEvent, kServerKey);
        }
    }

    std::unique_ptr<FakeServerProcess> server;
    std::unique_ptr<ConnectionManager> manager;
};

TEST_F(UseFlowWireTest, aUseAndItsReleaseRunTheHooksInOrderAroundTheServersAnswers)
{
    setKey(hookKey("onClientBeforeBind", 3), marking("before-bind-server"));
    setKey(hookKey("onClientBeforeBind", 1), marking("before-bind-port"));
    setKey(hookKey("onClientAfterBind", 2), marking("after-bind"));
    setKey(hookKey("onClientBeforeUnbind", 3), marking("before-unbind"));
    setKey(hookKey("onClientAfterUnbind", 1), marking("after-unbind"));
    serverReportsDevice(DeviceEvent::kStateAttached, false);

    // A use the server fails: the error is shown, no after-bind hook runs.
    Bus::post(BUS_USE_DEVICE, at(kAddress, kConnectionId));
    const auto firstUse = waitForFrame(MSG_USE_DEVICE);
    ASSERT_TRUE(firstUse);
    EXPECT_EQ(firstUse->deviceAddress, kAddress);
    EXPECT_EQ(firstUse->payloadLength, 0U);
    EXPECT_EQ(markers(), std::vector<std::string>({ "before-bind-port", "before-bind-server" }))
        << "both before-bind hooks have finished when the request reaches the server";
    serverSends(MSG_BIND_ACK, status(kFailed));
    ASSERT_TRUE(pumpUntil([&] { return posted->count(BUS_DISPLAY_COALESCABLE_MESSAGE_BOX) == 1; }));
    settle();
    EXPECT_EQ(markers().size(), 2U);

    // Again, and this time the server binds it.
    Bus::post(BUS_USE_DEVICE, at(kAddress, kConnectionId));
    ASSERT_TRUE(waitForFrame(MSG_USE_DEVICE, 1));
    serverSends(MSG_BIND_ACK, status(kBound));
    ASSERT_TRUE(pumpUntil([&] { return markers().size() == 5; }));
    EXPECT_EQ(markers(),
        std::vector<std::string>({ "before-bind-port", "before-bind-server", "before-bind-port",
            "before-bind-server", "after-bind" }));
    serverReportsDevice(DeviceEvent::kStateAttached | DeviceEvent::kStateBound, true);

    // Releasing it switches its rule off, runs the before-unbind hook, lets
    // the driver let go, and asks the server.
    setKey(wxString::Format("/AutoShare/%s.%u", kServerKey, kAddress), "1");
    Bus::post(BUS_STOP_USING_DEVICE, at(kAddress, kConnectionId));
    const auto stop = waitForFrame(MSG_STOP_USING_DEVICE);
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->deviceAddress, kAddress);
    EXPECT_EQ(markers().back(), "before-unbind");
    EXPECT_EQ(driverCalls->beforeUnbind, (std::vector<std::pair<std::uint32_t, std::uint16_t>> { { 7, 1 } }));
    EXPECT_EQ(key(wxString::Format("/AutoShare/%s.%u", kServerKey, kAddress)), "0");

    serverSends(MSG_UNBIND_ACK, status(0));
    ASSERT_TRUE(pumpUntil([&] { return markers().size() == 7; }));
    EXPECT_EQ(markers().back(), "after-unbind");
}

TEST_F(UseFlowWireTest, withADriverThatCannotAttachNothingIsSentAndTheUserIsTold)
{
    setKey(hookKey("onClientBeforeBind", 2), marking("before-bind"));
    serverReportsDevice(DeviceEvent::kStateAttached, false);
    driverAttaches = false;
    Bus::post(BUS_USE_DEVICE, at(kAddress, kConnectionId));
    settle();
    EXPECT_NE(response().find("The Quorvane Client drivers could not be loaded."), std::string::npos);
    EXPECT_TRUE(markers().empty());

    // A request that does go out on the same connection afterwards: once
    // it has arrived, a use request sent before it would have too.
    app->adminMode = true;
    Bus::post(BUS_STOP_USING_DEVICE, at(kAddress, kConnectionId));
    ASSERT_TRUE(waitForFrame(MSG_STOP_USING_DEVICE));
    EXPECT_FALSE(server->findFrame(MSG_USE_DEVICE));
}

// --- Saved device passwords against the server's password answers ---------

// One typed password: the dialog remembers it and sends it; the server
// takes it or asks for the password again.
struct Typed {
    const char* text;
    bool accepted;
};

struct SavedPasswordRow {
    const char* name;
    const char* before = nullptr; // "/General/PresavedPasswords", absent when null
    std::vector<Typed> typed = {};
    bool forget = false; // the user forgets the device's password afterwards
    const char* after = "<absent>";
    // What the client sends by itself when the server next asks for the
    // password: user name and digest, or nothing when it asks the user.
    std::optional<std::pair<std::string, std::string>> resent = std::nullopt;
};

void PrintTo(const SavedPasswordRow& row, std::ostream* out)
{
    *out << row.name;
}

class SavedPasswordWireTest : public UseFlowWireTest, public ::testing::WithParamInterface<SavedPasswordRow> {
protected:
    void SetUp() override
    {
        appServices.utcMillisecondsNow = [this] {
            return now;
        };
        UseFlowWireTest::SetUp();
    }

    // The clock the saved-password sends are dated by.
    std::int64_t now = 1'000'000;

    // The digest and user name of the index-th password request received.
    std::pair<std::string, std::string> passwordRequest(std::size_t index)
    {
        const auto frame = waitForFrame(MSG_USE_DEVICE_WITH_PASSWORD, index);
        if (!frame || frame->payload.size() < 32) {
            ADD_FAILURE() << "no password request " << index;
            return {};
        }
        EXPECT_EQ(frame->deviceAddress, kAddress);
        const std::string digest(frame->payload.begin(), frame->payload.begin() + 32);
        const std::string user(frame->payload.begin() + 32, frame->payload.end());
        return { user, digest };
    }
};

TEST_P(SavedPasswordWireTest, aPasswordIsKeptOnlyOnceTheServerTookItAndIsSentAgainWhenAsked)
{
    const SavedPasswordRow& row = GetParam();
    if (row.before)
        setKey("/General/PresavedPasswords", row.before);
    serverReportsDevice(DeviceEvent::kStateAttached, false);

    std::size_t requests = 0;
    for (const Typed& typed : row.typed) {
        SCOPED_TRACE(typed.text);
        const wxString text = wxString::FromUTF8(typed.text);
        Bus::post(BUS_UPDATE_PRESAVED_PASSWORD, AddressConnIdStringPayload(kAddress, kConnectionId, text));
        Bus::post(BUS_USE_DEVICE_WITH_PASSWORD, AddressConnIdStringPayload(kAddress, kConnectionId, text));
        static_cast<void>(passwordRequest(requests++));
        const std::size_t asked = posted->count(BUS_REQUEST_DEVICE_PASSWORD);
        serverSends(MSG_BIND_ACK, status(typed.accepted ? kBound : kNeedsPassword));
        if (typed.accepted)
            ASSERT_TRUE(pumpUntil([&] { return app->pendingPasswords.empty(); }));
        else
            ASSERT_TRUE(pumpUntil([&] { return posted->count(BUS_REQUEST_DEVICE_PASSWORD) > asked; }));
        settle();
    }
    if (row.forget) {
        Bus::post(
            BUS_UPDATE_PRESAVED_PASSWORD, AddressConnIdStringPayload(kAddress, kConnectionId, wxString()));
        settle();
    }
    EXPECT_EQ(key("/General/PresavedPasswords"), wxString::FromUTF8(row.after));

    // The next use: the server asks for the password.
    posted->clear();
    Bus::post(BUS_USE_DEVICE, at(kAddress, kConnectionId));
    ASSERT_TRUE(waitForFrame(MSG_USE_DEVICE));
    serverSends(MSG_BIND_ACK, status(kNeedsPassword));
    if (!row.resent) {
        ASSERT_TRUE(pumpUntil([&] { return posted->count(BUS_REQUEST_DEVICE_PASSWORD) == 1; }));
        settle();
        EXPECT_FALSE(server->findFrame(MSG_USE_DEVICE_WITH_PASSWORD, requests));
        return;
    }
    EXPECT_EQ(passwordRequest(requests++), *row.resent);
    EXPECT_EQ(posted->count(BUS_REQUEST_DEVICE_PASSWORD), 0U);

    // Refused at once: the saved password is forgotten and the user asked.
    now += 300;
    serverSends(MSG_BIND_ACK, status(kNeedsPassword));
    ASSERT_TRUE(pumpUntil([&] { return posted->count(BUS_REQUEST_DEVICE_PASSWORD) == 1; }));
    settle();
    EXPECT_FALSE(server->findFrame(MSG_USE_DEVICE_WITH_PASSWORD, requests));
    const wxString left = key("/General/PresavedPasswords");
    EXPECT_EQ(left.Find(wxString::Format("%s.%u,", kServerKey, kAddress)), wxNOT_FOUND) << left;
}

INSTANTIATE_TEST_SUITE_P(UseFlowWire, SavedPasswordWireTest,
    ::testing::Values(
        SavedPasswordRow {
            .name = "aRefusedPasswordIsNeverSaved", .typed = { { "wrong", false } }, .after = "<absent>" },
        SavedPasswordRow { .name = "savedInDigestFormOnceAccepted",
            .typed = { { "wrong", false }, { "right", true } },
            .after = "STANDIN-0001.7,{MD5}7c4f29407893c334a6cb7a87bf045c0d",
            .resent = std::pair<std::string, std::string> { "", "7c4f29407893c334a6cb7a87bf045c0d" } },
        SavedPasswordRow { .name = "aNewPasswordReplacesTheOldEntry",
            .before = "OTHER.7,keep,STANDIN-0001.7,{MD5}149603e6c03516362a8da23f624db945",
            .typed = { { "new", true } },
            .after = "OTHER.7,keep,STANDIN-0001.7,{MD5}22af645d1859cb5ca6da0c484f1f37ea",
            .resent = std::pair<std::string, std::string> { "", "22af645d1859cb5ca6da0c484f1f37ea" } },
        SavedPasswordRow { .name = "forgettingRemovesExactlyTheDevicesEntry",
            .before = "STANDIN-0001.70,a,STANDIN-0001.7,b,X.STANDIN-0001.7,c,STANDIN-0001.7,d",
            .forget = true,
            .after = "STANDIN-0001.70,a,X.STANDIN-0001.7,c" },
        SavedPasswordRow { .name = "commaDollarAndBackslashSurvive",
            .typed = { { "us,er%2C\\pa,$s", true } },
            .after = "STANDIN-0001.7,{MD5}us%2Cer%252C\\871bf36b2d1e3a1d235178fd794b5654",
            .resent
            = std::pair<std::string, std::string> { "us,er%2C", "871bf36b2d1e3a1d235178fd794b5654" } },
        SavedPasswordRow { .name = "aClearEntryWrittenByHandIsStillSent",
            .before = "STANDIN-0001.7,pa$$word",
            .after = "STANDIN-0001.7,pa$$word",
            .resent = std::pair<std::string, std::string> { "", "a61a78e492ee60c63ed8f2bb3a6a0072" } }),
    [](const ::testing::TestParamInfo<SavedPasswordRow>& info) { return std::string(info.param.name); });

} // namespace
