/*
 * Runs a ProtocolHandler inside a live Connection to a fake server on the loopback address and
 * checks what server messages turn into: bus events, calls to a driver sink, a completion routine
 * or log lines. A test tells the server process to send a frame; the handler treats it away from
 * the main thread and posts to the bus, and the test pumps the main loop until PostedEvents has
 * stored a copy. A driver sink has to be in its slot before the session starts, and stored events
 * are cleared between table rows because checks count them. To show that nothing was posted, a
 * test sends one more message that does post and waits for it, relying on messages being handled
 * in order.
 */
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/event.h>

#include "AvailableGadgetsPayload.h"
#include "BindAckEvent.h"
#include "Bus.h"
#include "BusBindings.h"
#include "CompletionTokenRegistry.h"
#include "ConnectionEvent.h"
#include "ConnectionFixture.h"
#include "DeviceEvent.h"
#include "DriverMessageSink.h"
#include "FakeServerProcess.h"
#include "ListReverseClientsAckPayload.h"
#include "Message.h"
#include "MessageBoxEvent.h"
#include "MessageType.h"
#include "PortPowerControlAckPayload.h"
#include "ProtocolHandler.h"
#include "QualifiedAddressPayload.h"
#include "QuafliedAddressTimePayload.h"
#include "RecordingClientDriver.h"
#include "RemoteExecResponse.h"
#include "ServerConfigChangedEvent.h"
#include "StartServerAdminPayload.h"
#include "TCPTransport.h"
#include "UnbindAckEvent.h"
#include "WireBytes.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kConnectionId = 9;
// The four bytes all differ, so an address read in the wrong byte order would not compare equal.
// In decimal it is 16909060, which is how it appears in the error line of the descriptor test.
constexpr std::uint32_t kServerDevice = 0x01020304;

// Every id the protocol handler posts.
const std::vector<BusEventId> kPostedIds = { BUS_DEVICE_EVENT, BUS_BIND_ACK, BUS_USE_DEVICE_PENDING, BUS_UNBIND_ACK,
    BUS_DISPLAY_COALESCABLE_MESSAGE_BOX, BUS_DISPLAY_SINGLE_MESSAGE_BOX, BUS_SERVER_CONFIG_CHANGED,
    BUS_PORT_POWER_CONTROL_ACK, BUS_START_SERVER_ADMIN_ACK, BUS_REMOTE_EXEC_RESPONSE, BUS_LIST_REVERSE_CLIENTS_ACK,
    BUS_LIST_IGNORED_DEVICES_ACK, BUS_DEVICE_IN_USE_TIME, BUS_DEVICE_LAST_ACCESSED, BUS_AVAILABLE_GADGETS,
    BUS_USE_DEVICE };

// Keeps a copy of every event of those ids that reaches the end of the bus.
class PostedEvents : public wxEvtHandler {
public:
    PostedEvents()
    {
        // One recorder serves all the ids, so the stored list also keeps the order of arrival
        // across different ids.
        for (const BusEventId id : kPostedIds)
            bindings_.bind(id, &PostedEvents::record, this);
    }

    // The pointers refer to events owned by the list below and dangle once that list is cleared,
    // so callers use them at once or copy the payload out.
    [[nodiscard]] std::vector<const wxThreadEvent*> of(BusEventId id) const
    {
        std::vector<const wxThreadEvent*> found;
        for (const auto& event : events)
            if (event->GetId() == id)
                found.push_back(event.get());
        return found;
    }

    // In order of arrival. Tests clear it between rows so that counts and the absence of an event
    // concern the current row alone.
    std::vector<std::unique_ptr<wxThreadEvent>> events;

private:
    // The event belongs to the event loop and is gone after its handlers return, so a clone is
    // stored. Clone() returns the wxEvent base type, hence the cast. Skip() lets the search for
    // further handlers go on; without it the recorder would swallow the event.
    void record(wxThreadEvent& event)
    {
        events.emplace_back(static_cast<wxThreadEvent*>(event.Clone()));
        event.Skip();
    }

    // Declared after the list, so it is destroyed before the list that record() fills.
    BusBindings bindings_;
};

// Writes a field at its offset in the message, not in the payload: the payload starts at 33, so
// that much is subtracted. For example, offset 37 on a 4-byte payload with a 5-byte text grows it
// to 9 and fills indexes 4 to 8. Gaps that arise from growing are zero, and bytes already there
// are overwritten without shortening the payload. The offset must be at least 33, or the unsigned
// subtraction wraps.
void put(Bytes& bytes, std::size_t offset, const Bytes& value)
{
    if (bytes.size() < offset - 33 + value.size())
        bytes.resize(offset - 33 + value.size());
    std::copy(value.begin(), value.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset - 33));
}

// Makes bytes that count up from the first value, so that an index checked by a test tells where
// it was read: filled(0x10, 16) ends in 0x1F. Values past 0xFF wrap to 0.
Bytes filled(std::uint8_t first, std::size_t count)
{
    Bytes bytes;
    for (std::size_t i = 0; i < count; ++i)
        bytes.push_back(static_cast<std::uint8_t>(first + i));
    return bytes;
}

// A device record with every field set, as the newest servers send it;
// offsets count from the start of the message.
Bytes fullDeviceRecord()
{
    Bytes payload;
    put(payload, 33, le(0x1234, 2));
    put(payload, 35, le(0x5678, 2));
    put(payload, 37, text("Maker"));
    put(payload, 101, text("Stick"));
    put(payload, 165, le(kServerDevice, 4));
    // The flags byte has every bit set but the lowest. The handler is expected to keep the two low
    // bits, so 0xFE arrives as state 2.
    put(payload, 169, { 0xFE });
    put(payload, 170, filled(0x10, 16));
    put(payload, 186, { 192, 168, 1, 2 });
    put(payload, 190, text("Nick"));
    // The third byte, at 256, is the first interface's class; its value 8 is what makes the record
    // count as a mass-storage device in the tracking and descriptor tests.
    put(payload, 254, { 1, 2, 8, 6, 0x50 });
    put(payload, 259, text("client-7"));
    put(payload, 323, filled(0x40, 16));
    put(payload, 339, text("SER-123"));
    put(payload, 467, text("holder"));
    // Two separate fields side by side: the flag that hides the client's details at 531 and the
    // parent hub's port at 532. The port is accepted together with the rest of the hub block, not
    // with the flag.
    put(payload, 531, { 1, 3 });
    put(payload, 533, le(77, 4));
    put(payload, 537, filled(0x60, 16));
    put(payload, 553, { 5 });
    put(payload, 554, filled(0x80, 16));
    put(payload, 570, { 6, 4 });
    // The last field ends at 572, and 572 - 33 = 539, the length from which the hub block is read.
    // Tests cut this record down to reach the shorter forms.
    payload.resize(539);
    return payload;
}

class ProtocolHandlerTest : public ConnectionFixture {
protected:
    // Connects to the stand-in server with the product's handler and waits
    // until the handler runs (the client-ready message is queued after it
    // is bound).
    void startSession(const FakeServerProcess::Options& serverOptions = {})
    {
        // The ASSERT macros return from the function they stand in, so a helper using them has to
        // return void.
        serverProcess = std::make_unique<FakeServerProcess>(serverOptions);
        ASSERT_NE(server().port(), 0) << "the stand-in server did not start";
        auto opts = options();
        // The connection creates its handler through this callback. The raw pointer is noted
        // before ownership moves to the connection, which gives tests access to the handler
        // itself; it dangles once the connection is reset. The explicit conversion makes the
        // lambda return the base type.
        opts.createMessageHandler = [this](Connection& owner, DriverSinkSlot* slot) {
            auto made = std::make_unique<ProtocolHandler>(owner, slot);
            handler = made.get();
            return std::unique_ptr<ServerMessageHandler>(std::move(made));
        };
        auto transport = std::make_unique<TCPTransport>(-1, &application, "127.0.0.1", server().port(), false);
        connection = std::make_unique<Connection>(kConnectionId, wxString::Format("127.0.0.1:%d", server().port()),
            std::move(transport), &driverSink, application, opts);
        connection->startConnectThread();
        // Both bits are awaited: being connected is not enough, since the greeting must have been
        // handled too before a test sends messages.
        ASSERT_TRUE(waitForState(kConnectionId, ConnectionEvent::kStateConnected | ConnectionEvent::kStateHelloHandled));
        ASSERT_TRUE(waitForFrame(server(), MSG_CLIENT_READY));
        ASSERT_NE(handler, nullptr);
    }

    void TearDown() override
    {
        // The connection goes while the fake server and the rest of the fixture still exist; the
        // base class cleans up after it.
        connection.reset();
        ConnectionFixture::TearDown();
    }

    // Has the server send one message of this type. The command reads like "send <type> <hex>
    // address=16909060 tag=0", and the hex word is left out for an empty payload. The last
    // argument is appended as it stands, so it must begin with a space, as in " times=2000".
    bool send(int type, const Bytes& payload, std::uint32_t address = kServerDevice, std::uint64_t tag = 0,
        const std::string& more = {})
    {
        std::string line = "send " + std::to_string(type);
        if (!payload.empty())
            line += " " + hex(payload);
        line += " address=" + std::to_string(address) + " tag=" + std::to_string(tag) + more;
        return server().command(line);
    }

    // The only event of that id, once it has come.
    template <class Record> std::optional<Record> awaitOnly(BusEventId id)
    {
        // An event that does not come yields an empty optional, which callers must assert on
        // before they read the record.
        if (!pumpUntil([&] { return !posted.of(id).empty(); }))
            return std::nullopt;
        // Handles what else is already waiting, so that a duplicate posted right behind the first
        // event shows up in the count. Since the whole stored list is counted, a second wait for
        // the same id in one test needs the list cleared first.
        drainEvents();
        const auto events = posted.of(id);
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_EQ(events.size(), 1U);
        return Bus::payload<Record>(*events.front());
    }

    // Sends a message whose handler posts, and waits for it: since the
    // worker handles messages in order, everything sent before is handled.
    bool awaitHandledSoFar()
    {
        // The address 0xFEED marks the event as the one sent here, apart from use requests a test
        // sends for its own device. A marker left in the stored list from an earlier call would
        // end the wait at once, so clear the list before calling it again.
        if (!send(MSG_REQUEST_USE_DEVICE, {}, 0xFEED))
            return false;
        return pumpUntil([&] {
            for (const auto* event : posted.of(BUS_USE_DEVICE))
                if (Bus::payload<QualifiedAddressPayload>(*event)->address == 0xFEED)
                    return true;
            return false;
        });
    }

    // Counts lines, not occurrences, and is case-sensitive: "dropped" does not match a line that
    // starts with "Dropped".
    [[nodiscard]] std::size_t errorsContaining(const std::string& part) const
    {
        std::size_t count = 0;
        for (const auto& line : log.messages(wxLOG_Error))
            count += line.find(part) != std::string::npos ? 1 : 0;
        return count;
    }

    FakeServerProcess& server() { return *serverProcess; }

    std::unique_ptr<FakeServerProcess> serverProcess;
    PostedEvents posted; // made before the connection, so it sees what the handlers pass on
    ProtocolHandler* handler = nullptr; // owned by the connection
    std::unique_ptr<Connection> connection;
};

// One payload length and the optional parts expected to be read at that length. The flags default
// to false, so a row names just the parts that are present.
struct DeviceEventRow {
    const char* name;
    std::uint32_t payloadLength;
    bool clientId = false;
    bool ip6 = false;
    bool serial = false;
    bool hostname = false;
    bool hide = false;
    bool hub = false;
};

TEST_F(ProtocolHandlerTest, deviceEventReadsEachLaterFieldOnlyFromItsLength)
{
    // The lengths are the field ends less the 33 header bytes: the base block ends at 259 (226),
    // the client id at 323 (290), the IPv6 address at 339 (306), the serial at 467 (434), the host
    // name at 531 (498) and the hub block at 572 (539). The rows of 289 and 538 sit one byte below
    // a limit, to catch a part that is read too early.
    const DeviceEventRow rows[] = {
        { .name = "base block only", .payloadLength = 226 },
        { .name = "one byte short of the client id", .payloadLength = 289 },
        { .name = "client id", .payloadLength = 290, .clientId = true },
        { .name = "IPv6 address", .payloadLength = 306, .clientId = true, .ip6 = true },
        { .name = "serial", .payloadLength = 434, .clientId = true, .ip6 = true, .serial = true },
        { .name = "holder's host name",
            .payloadLength = 498,
            .clientId = true,
            .ip6 = true,
            .serial = true,
            .hostname = true },
        { .name = "one byte short of the hub block",
            .payloadLength = 538,
            .clientId = true,
            .ip6 = true,
            .serial = true,
            .hostname = true,
            .hide = true },
        { .name = "hub block",
            .payloadLength = 539,
            .clientId = true,
            .ip6 = true,
            .serial = true,
            .hostname = true,
            .hide = true,
            .hub = true },
    };
    startSession();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        posted.events.clear();
        Bytes payload = fullDeviceRecord();
        // Cuts a record whose fields are all set, so the bytes of a partly received field hold
        // real data. With 289 bytes "client-7" has arrived in full, yet the field must stay empty
        // because its 64-byte width has not.
        payload.resize(row.payloadLength);
        ASSERT_TRUE(send(MSG_DEVICE_EVENT, payload));
        const auto event = awaitOnly<DeviceEvent>(BUS_DEVICE_EVENT);
        ASSERT_TRUE(event);

        EXPECT_EQ(event->idVendor, 0x1234);
        EXPECT_EQ(event->idProduct, 0x5678);
        EXPECT_EQ(event->vendor, "Maker");
        EXPECT_EQ(event->product, "Stick");
        EXPECT_EQ(event->address, kServerDevice);
        EXPECT_EQ(event->state, 2) << "only the attached and bound bits are kept";
        EXPECT_EQ(event->boundConnectionUUID[0], 0x10);
        EXPECT_EQ(event->boundConnectionUUID[15], 0x1F);
        EXPECT_EQ(event->boundConnectionIp, (std::array<std::uint8_t, 4> { 192, 168, 1, 2 }));
        EXPECT_EQ(event->nickname, "Nick");
        EXPECT_EQ(event->numConfigurations, 1);
        EXPECT_EQ(event->numInterfacesInFirstConfiguration, 2);
        EXPECT_EQ(event->firstInterfaceClass, 8);
        EXPECT_EQ(event->firstInterfaceSubClass, 6);
        EXPECT_EQ(event->firstInterfaceProtocol, 0x50);
        EXPECT_EQ(event->connectionId, kConnectionId);
        EXPECT_EQ(event->serverSerial, connection->serverSerial());
        EXPECT_EQ(event->serverName, connection->serverName());
        EXPECT_EQ(event->serverInterfaceName, connection->interfaceName());
        EXPECT_EQ(event->connectionUUID, connection->uuid());
        EXPECT_FALSE(event->badSerial);

        EXPECT_EQ(event->clientId, row.clientId ? "client-7" : "");
        EXPECT_EQ(event->boundConnectionIp6[0], row.ip6 ? 0x40 : 0);
        EXPECT_EQ(event->deviceSerial, row.serial ? "SER-123" : "");
        EXPECT_EQ(event->boundClientHostname, row.hostname ? "holder" : "");
        EXPECT_EQ(event->hideClientInfo, row.hide);
        // With 538 bytes the port's own byte has arrived with the value 3, and still 0 is
        // expected: the hub block is taken whole or not at all.
        EXPECT_EQ(event->parentHubPort, row.hub ? 3 : 0);
        EXPECT_EQ(event->parentHubAddress, row.hub ? 77U : 0U);
        EXPECT_EQ(event->parentHubContainerID[0], row.hub ? 0x60 : 0);
        EXPECT_EQ(event->parentHubContainerIDPrefix, row.hub ? 5 : 0);
        // The last byte of the 16 that start at 0x80, so 0x8F shows that the id was copied to its
        // end.
        EXPECT_EQ(event->containerID[15], row.hub ? 0x8F : 0);
        EXPECT_EQ(event->containerIDPrefix, row.hub ? 6 : 0);
        EXPECT_EQ(event->numPorts, row.hub ? 4 : 0);
    }
}

TEST_F(ProtocolHandlerTest, deviceEventKeepsOnlyTheAttachedAndBoundBitsOfTheState)
{
    const struct {
        const char* name;
        std::uint8_t flags;
        std::uint8_t state;
    } rows[] = {
        { .name = "high bits and bound", .flags = 0xFE, .state = 2 },
        { .name = "an unknown bit alone", .flags = 0x04, .state = 0 },
        { .name = "attached and bound", .flags = 0x03, .state = 3 },
    };
    startSession();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        posted.events.clear();
        Bytes payload = fullDeviceRecord();
        payload.resize(226);
        // Index 136 of the payload is the flags byte at message offset 169. The values pass
        // through the two low bits: 0xFE gives 2, 0x04 gives 0 and 0x03 gives 3.
        payload[169 - 33] = row.flags;
        ASSERT_TRUE(send(MSG_DEVICE_EVENT, payload));
        const auto event = awaitOnly<DeviceEvent>(BUS_DEVICE_EVENT);
        ASSERT_TRUE(event);
        EXPECT_EQ(event->state, row.state);
    }
}

TEST_F(ProtocolHandlerTest, deviceEventTextFillingItsWidthIsReadWholeAndNoFurther)
{
    startSession();
    Bytes payload = fullDeviceRecord();
    payload.resize(226);
    // The vendor field runs from 37 to 100, so 64 characters leave no room for a NUL and the
    // product follows directly. A reader that looked for a NUL would run on into "after". That
    // word is as long as the "Stick" it overwrites, so nothing of the old text remains.
    put(payload, 37, Bytes(64, 'v'));
    put(payload, 101, text("after"));
    ASSERT_TRUE(send(MSG_DEVICE_EVENT, payload));
    const auto event = awaitOnly<DeviceEvent>(BUS_DEVICE_EVENT);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->vendor, wxString(64, 'v'));
    EXPECT_EQ(event->product, "after");
}

TEST_F(ProtocolHandlerTest, presentMassStorageDevicesOfThisConnectionAreTrackedUntilTheyLeave)
{
    startSession();
    Bytes payload = fullDeviceRecord();
    payload.resize(226);
    payload[169 - 33] = 1; // attached
    ASSERT_TRUE(send(MSG_DEVICE_EVENT, payload));
    // The events are not cleared in this test, so the expected count grows by one per step. The
    // recorder was bound before the handler and gets what the handler passes on, so once the count
    // is reached the handler has already updated its tracking.
    ASSERT_TRUE(pumpUntil([&] { return posted.of(BUS_DEVICE_EVENT).size() == 1; }));
    EXPECT_TRUE(handler->isMassStorageDevice(kServerDevice));

    payload[169 - 33] = 0; // gone
    ASSERT_TRUE(send(MSG_DEVICE_EVENT, payload));
    ASSERT_TRUE(pumpUntil([&] { return posted.of(BUS_DEVICE_EVENT).size() == 2; }));
    EXPECT_FALSE(handler->isMassStorageDevice(kServerDevice));

    // Another connection's device at the same address is not ours.
    DeviceEvent other;
    // Attached and of class 8, so it would be tracked if it belonged to this connection. The
    // address was untracked just before, which leaves the differing connection id as the reason
    // for the false expected below.
    other.connectionId = kConnectionId + 1;
    other.address = kServerDevice;
    other.state = 1;
    other.numConfigurations = 1;
    other.firstInterfaceClass = 8;
    Bus::post(BUS_DEVICE_EVENT, other);
    ASSERT_TRUE(pumpUntil([&] { return posted.of(BUS_DEVICE_EVENT).size() == 3; }));
    EXPECT_FALSE(handler->isMassStorageDevice(kServerDevice));
}

TEST_F(ProtocolHandlerTest, bindReplyStatusMapsToItsAcknowledgeCode)
{
    // The three password and in-use failures have codes of their own, -1 gives the general failure
    // code 1, and both 0 and an unlisted negative value fall through to 4. Status -6 is missing
    // here because it posts another event, which the next test covers.
    const struct {
        const char* name;
        std::int32_t status;
        std::int32_t code;
    } rows[] = {
        { .name = "bound", .status = 1, .code = 0 },
        { .name = "failed", .status = -1, .code = 1 },
        { .name = "needs a password", .status = -7, .code = 6 },
        { .name = "wrong password", .status = -8, .code = 7 },
        { .name = "already in use", .status = -9, .code = 8 },
        { .name = "zero is not authorised", .status = 0, .code = 4 },
        { .name = "an unknown failure is not authorised", .status = -5, .code = 4 },
    };
    startSession();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        posted.events.clear();
        ASSERT_TRUE(send(MSG_BIND_ACK, le(static_cast<std::uint32_t>(row.status), 4)));
        const auto ack = awaitOnly<BindAckEvent>(BUS_BIND_ACK);
        ASSERT_TRUE(ack);
        EXPECT_EQ(ack->code, row.code);
        EXPECT_EQ(ack->address, kServerDevice);
        EXPECT_EQ(ack->connectionId, kConnectionId);
    }
}

TEST_F(ProtocolHandlerTest, pendingBindReplyPostsPendingAndNoAcknowledgement)
{
    startSession();
    ASSERT_TRUE(send(MSG_BIND_ACK, le(static_cast<std::uint32_t>(-6), 4)));
    const auto pending = awaitOnly<QualifiedAddressPayload>(BUS_USE_DEVICE_PENDING);
    ASSERT_TRUE(pending);
    EXPECT_EQ(*pending, QualifiedAddressPayload(kServerDevice, kConnectionId));
    // An acknowledgement posted wrongly could still be on its way when the pending event arrives.
    // Waiting for a later message makes the check for its absence meaningful.
    ASSERT_TRUE(awaitHandledSoFar());
    EXPECT_TRUE(posted.of(BUS_BIND_ACK).empty());
}

TEST_F(ProtocolHandlerTest, unbindReplyAcknowledgesAndANegativeStatusShowsAnError)
{
    startSession();
    ASSERT_TRUE(send(MSG_UNBIND_ACK, le(3, 4)));
    const auto ack = awaitOnly<UnbindAckEvent>(BUS_UNBIND_ACK);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->address, kServerDevice);
    EXPECT_EQ(ack->connectionId, kConnectionId);
    EXPECT_EQ(ack->status, 3);

    // The acknowledgement of the successful unbind must be gone from the list, or the check at the
    // end that a failed one posts none would find it.
    posted.events.clear();
    ASSERT_TRUE(send(MSG_UNBIND_ACK, le(static_cast<std::uint32_t>(-1), 4)));
    const auto box = awaitOnly<MessageBoxEvent>(BUS_DISPLAY_COALESCABLE_MESSAGE_BOX);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->message, "There was an error unsharing this device");
    EXPECT_EQ(box->style, 516);
    ASSERT_TRUE(awaitHandledSoFar());
    EXPECT_TRUE(posted.of(BUS_UNBIND_ACK).empty());
}

TEST_F(ProtocolHandlerTest, serverMessageBoxNamesTheServerItCameFrom)
{
    startSession();
    // The text is a key without a translation, so it is expected to come out unchanged, followed
    // by the address of the server in parentheses.
    Bytes payload = text("NO_SUCH_KEY_FOR_A_TEST");
    payload.push_back(0);
    payload.push_back('x'); // past the NUL: not part of the text
    ASSERT_TRUE(send(MSG_DISPLAY_COALESCABLE_MESSAGE, payload, 0));
    const auto box = awaitOnly<MessageBoxEvent>(BUS_DISPLAY_COALESCABLE_MESSAGE_BOX);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->message, wxString::Format("NO_SUCH_KEY_FOR_A_TEST (127.0.0.1:%d)", server().port()));
    EXPECT_EQ(box->style, 2052);
}

// The handler run directly on this thread, so that what it posts waits on
// the bus until the test lets the main thread handle it.
TEST_F(ProtocolHandlerTest, aRepeatedNoticeIsCoalescedWhileTheSameTextStillWaits)
{
    startSession();
    const auto notice = [this](const std::string& key) {
        // The payload is one byte longer than the key, to leave room for the terminator behind the
        // text.
        auto message = Message::create(MSG_DISPLAY_COALESCABLE_MESSAGE, static_cast<std::uint32_t>(key.size() + 1));
        std::copy(key.begin(), key.end(), message->payload().begin());
        handler->dispatch(std::move(message));
    };
    // Lists the texts in the order in which the main thread handled them, so the comparison covers
    // both which notices were shown and their sequence.
    const auto shown = [this] {
        std::vector<std::string> texts;
        for (const auto* event : posted.of(BUS_DISPLAY_COALESCABLE_MESSAGE_BOX))
            texts.push_back(Bus::payload<MessageBoxEvent>(*event)->message.ToStdString());
        return texts;
    };
    const std::string a = wxString::Format("KEY_A (127.0.0.1:%d)", server().port()).ToStdString();
    const std::string b = wxString::Format("KEY_B (127.0.0.1:%d)", server().port()).ToStdString();

    notice("KEY_A");
    notice("KEY_A"); // the first still waits: the same message once more
    notice("KEY_A");
    notice("KEY_B");
    notice("KEY_A"); // another text came between: shown again
    // Five notices become three: the second and third match the waiting KEY_A, KEY_B is new, and
    // the last KEY_A differs from the latest waiting text, which is KEY_B. A notice is thus
    // compared with the latest one waiting, not with all of them.
    drainEvents();
    EXPECT_EQ(shown(), (std::vector<std::string> { a, b, a }));

    // The text equals the last one shown, but nothing waits on the bus any more, so it must be
    // posted again.
    notice("KEY_A"); // the last one has been handled
    drainEvents();
    EXPECT_EQ(shown(), (std::vector<std::string> { a, b, a, a }));
}

TEST_F(ProtocolHandlerTest, serverNoticeSkipsItsHeaderAndShowsTheTextAsSent)
{
    startSession();
    // The text starts 32 bytes into the payload, at message offset 33 + 32 = 65. The header is
    // filled with letters so that reading it as text would show in the box.
    Bytes payload(32, 'h');
    // The "%s" must come out literally; passing the server's text on as a format string would
    // change it or read an argument that is not there.
    put(payload, 65, text("Maintenance at 5%s"));
    ASSERT_TRUE(send(MSG_DISPLAY_MESSAGE, payload, 0));
    const auto box = awaitOnly<MessageBoxEvent>(BUS_DISPLAY_SINGLE_MESSAGE_BOX);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->message, "Maintenance at 5%s");
    EXPECT_EQ(box->style, 2052);
}

// Messages to display that the server sent while the main thread was busy
// wait in the handler's queue. An ordinary close still shows every one; a
// close for the process's end frees them unread.
struct QueuedAtCloseRow {
    // Used as the suffix of the generated test name, where googletest accepts letters, digits and
    // underscores, so no spaces as in the other tables.
    const char* name;
    bool leaveUnread;
};

class QueuedAtCloseTest : public ProtocolHandlerTest, public ::testing::WithParamInterface<QueuedAtCloseRow> { };

TEST_P(QueuedAtCloseTest, messagesWaitingForTheWorkerAreHandledUnlessTheProcessIsGoingDown)
{
    constexpr int kSent = 2000;
    startSession();
    Bytes payload(32, 'h');
    put(payload, 65, text("queued"));
    // The main thread handles nothing meanwhile: the worker stops at the
    // throttle and the rest queues. The client answers a ping once it has
    // read everything before it.
    ASSERT_TRUE(send(MSG_DISPLAY_MESSAGE, payload, 0, 0, " times=" + std::to_string(kSent)));
    ASSERT_TRUE(server().command("server-ping"));
    // This wait does not run the main loop, unlike pumpUntil. Handling events here would free
    // places on the bus and let the worker drain the queue that the test needs to be full.
    ASSERT_TRUE(server().waitUntil([&] { return server().findFrame(MSG_SERVER_PING_REPLY).has_value(); }));

    if (GetParam().leaveUnread)
        connection->leaveUnreadOnClose();
    // The close request travels over the bus as well and lines up behind the notices already
    // posted there, so those are handled before it.
    Bus::postInt(BUS_DISCONNECT_CONNECTION, kConnectionId);
    ASSERT_TRUE(pumpUntil([&] { return bus.closed(kConnectionId); }));
    // The connection counts as closed while notices it posted may still be waiting on the bus;
    // they have to be handled before the count is taken.
    drainEvents();
    const std::size_t shown = posted.of(BUS_DISPLAY_SINGLE_MESSAGE_BOX).size();
    if (GetParam().leaveUnread) {
        // At most what was on the bus ahead of the close, what the worker
        // posted in their places while they were handled, and the one it
        // held when the close came.
        EXPECT_LE(shown, 2 * ProtocolHandler::kEventsOnTheBus + 1);
    } else {
        EXPECT_EQ(shown, static_cast<std::size_t>(kSent));
    }
}

INSTANTIATE_TEST_SUITE_P(Closes, QueuedAtCloseTest,
    ::testing::Values(QueuedAtCloseRow { "ordinaryClose", false }, QueuedAtCloseRow { "closeForTheProcessEnd", true }),
    [](const ::testing::TestParamInfo<QueuedAtCloseRow>& info) { return std::string(info.param.name); });

TEST_F(ProtocolHandlerTest, configurationChangeReadsTheSkylaneBlocksOnlyFromTheirLengths)
{
    // The lengths again leave out the 33 header bytes: the serial ends at 198 (165), the Skylane
    // state and id at 220 (187), and the PIN with its authorisation byte at 225 (192).
    const struct {
        const char* name;
        std::uint32_t payloadLength;
        bool skylane;
        bool pin;
    } rows[] = {
        { .name = "name and serial", .payloadLength = 165, .skylane = false, .pin = false },
        { .name = "Skylane state", .payloadLength = 187, .skylane = true, .pin = false },
        { .name = "Skylane PIN", .payloadLength = 192, .skylane = true, .pin = true },
    };
    startSession();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        posted.events.clear();
        Bytes payload;
        put(payload, 33, text("Lab server"));
        put(payload, 161, text("SRV-1"));
        // The 7 stands for a flag that is set with a value other than 1: both flags are expected
        // to read as 1. The authorisation byte behind the PIN is passed on unchanged, as 9.
        put(payload, 202, { 7, 1 });
        put(payload, 204, filled(0x20, 16));
        put(payload, 220, { 1, 2, 3, 4, 9 });
        payload.resize(row.payloadLength);
        ASSERT_TRUE(send(MSG_SERVER_CONFIG_CHANGED, payload, 0));
        const auto change = awaitOnly<ServerConfigChangedEvent>(BUS_SERVER_CONFIG_CHANGED);
        ASSERT_TRUE(change);
        EXPECT_EQ(change->connectionId, kConnectionId);
        EXPECT_EQ(change->serverName, "Lab server");
        EXPECT_EQ(change->serverText, "SRV-1");
        EXPECT_EQ(change->skylaneAvailable, row.skylane ? 1 : 0);
        EXPECT_EQ(change->skylaneEnabled, row.skylane ? 1 : 0);
        EXPECT_EQ(change->skylaneId[1], row.skylane ? 0x21 : 0);
        EXPECT_EQ(change->skylanePin, row.pin ? (std::array<std::uint8_t, 4> { 1, 2, 3, 4 })
                                              : (std::array<std::uint8_t, 4> {}));
        EXPECT_EQ(change->skylaneAuthorized, row.pin ? 9 : 0);
    }
}

TEST_F(ProtocolHandlerTest, repliesThatCarryANumberPostItWithTheDeviceAndConnection)
{
    startSession();
    ASSERT_TRUE(send(MSG_PORT_POWER_CONTROL_ACK, le(static_cast<std::uint32_t>(-3), 4)));
    const auto power = awaitOnly<PortPowerControlAckPayload>(BUS_PORT_POWER_CONTROL_ACK);
    ASSERT_TRUE(power);
    EXPECT_EQ(power->address, kServerDevice);
    EXPECT_EQ(power->connectionId, kConnectionId);
    EXPECT_EQ(power->result, -3);

    // The value needs more than 32 bits: it is 4294967301, and a reader that kept the low half
    // would give 5.
    ASSERT_TRUE(send(MSG_DEVICE_IN_USE_TIME, le(0x1'0000'0005ULL, 8)));
    const auto inUse = awaitOnly<QuafliedAddressTimePayload>(BUS_DEVICE_IN_USE_TIME);
    ASSERT_TRUE(inUse);
    EXPECT_EQ(inUse->address, kServerDevice);
    EXPECT_EQ(inUse->connectionId, kConnectionId);
    EXPECT_EQ(inUse->seconds, 0x1'0000'0005LL);

    // Four bytes on the wire but a 64-bit field in the event. Without sign extension -5 would
    // arrive as 4294967291.
    ASSERT_TRUE(send(MSG_DEVICE_LAST_ACCESSED, le(static_cast<std::uint32_t>(-5), 4)));
    const auto lastAccess = awaitOnly<QuafliedAddressTimePayload>(BUS_DEVICE_LAST_ACCESSED);
    ASSERT_TRUE(lastAccess);
    EXPECT_EQ(lastAccess->seconds, -5) << "the 32-bit value is sign-extended";
}

TEST_F(ProtocolHandlerTest, administrationRepliesCarryTheWholePayloadAndTheirConnection)
{
    startSession();
    // A package is passed on only as the answer to a request, so the connection has to ask first.
    // Waiting for the request frame at the server makes sure that it went out before the answer is
    // sent.
    Bus::postInt(BUS_START_SERVER_ADMIN, kConnectionId);
    ASSERT_TRUE(waitForFrame(server(), MSG_START_SERVER_ADMIN));
    const Bytes package = filled(0xA0, 40);
    ASSERT_TRUE(send(MSG_START_SERVER_ADMIN_ACK, package, 0));
    const auto start = awaitOnly<StartServerAdminPayload>(BUS_START_SERVER_ADMIN_ACK);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->data, package);
    EXPECT_EQ(start->connectionId, kConnectionId);
    EXPECT_EQ(start->serverName, connection->serverName());
    EXPECT_EQ(start->serverAddress, wxString::Format("127.0.0.1:%d", server().port()));

    const Bytes reply = filled(0x05, 17);
    ASSERT_TRUE(send(MSG_REMOTE_EXEC_RESPONSE, reply, 0));
    const auto response = awaitOnly<RemoteExecResponse>(BUS_REMOTE_EXEC_RESPONSE);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->data, reply);
    EXPECT_EQ(response->connectionId, kConnectionId);
}

// What the user asked for, and the packages the server then sends: only the
// answer to a request of this connection goes on, once.
struct AdminPackageRow {
    const char* name;
    std::vector<std::uint16_t> asked; // requests posted, by connection id
    int packages; // packages the server sends afterwards
    std::size_t posted;
};

TEST_F(ProtocolHandlerTest, anAdministrationPackageGoesOnOnlyAsTheAnswerToARequest)
{
    const AdminPackageRow rows[] = {
        { "asked once, answered once", { kConnectionId }, 1, 1 },
        { "never asked", {}, 1, 0 },
        { "asked once, answered twice", { kConnectionId }, 2, 1 },
        { "asked on another connection", { kConnectionId + 1 }, 1, 0 },
    };
    startSession();
    for (const AdminPackageRow& row : rows) {
        SCOPED_TRACE(row.name);
        posted.events.clear();
        // The log grows over the whole test, so each row looks only at the warnings added after
        // this point.
        const std::size_t warningsBefore = log.messages(wxLOG_Warning).size();
        for (const std::uint16_t id : row.asked)
            Bus::postInt(BUS_START_SERVER_ADMIN, id);
        // The requests have to be handled before the server sends its package; otherwise the
        // package could come first and count as unasked.
        drainEvents();
        for (int n = 0; n < row.packages; ++n)
            ASSERT_TRUE(send(MSG_START_SERVER_ADMIN_ACK, filled(0x30, 16), 0));
        ASSERT_TRUE(awaitHandledSoFar());
        drainEvents();
        EXPECT_EQ(posted.of(BUS_START_SERVER_ADMIN_ACK).size(), row.posted);
        // Every package beyond the answer is dropped with one line that
        // names the server.
        const auto warnings = log.messages(wxLOG_Warning);
        // One warning is due for each package that did not go on: 2 - 1 = 1 for the second answer,
        // 1 - 0 = 1 for a package nobody asked for, and none when the single package is the
        // answer.
        ASSERT_EQ(warnings.size() - warningsBefore, static_cast<std::size_t>(row.packages) - row.posted);
        for (std::size_t n = warningsBefore; n < warnings.size(); ++n)
            EXPECT_NE(warnings[n].find("\"" + connection->serverName().utf8_string() + "\""), std::string::npos)
                << warnings[n];
    }
}

TEST_F(ProtocolHandlerTest, listRepliesCarryTheirTextUpToTheNul)
{
    startSession();
    Bytes reverse = text("10.0.0.1,10.0.0.2");
    // The NUL ends the list although the message goes on; the letter behind it would show in the
    // result if the message length were used instead.
    reverse.push_back(0);
    reverse.push_back('z');
    ASSERT_TRUE(send(MSG_LIST_REVERSE_CLIENTS_ACK, reverse, 0));
    const auto clients = awaitOnly<ListReverseClientsAckPayload>(BUS_LIST_REVERSE_CLIENTS_ACK);
    ASSERT_TRUE(clients);
    EXPECT_EQ(clients->list, "10.0.0.1,10.0.0.2");
    EXPECT_EQ(clients->serverSerial, connection->serverSerial());

    // Without a NUL the text ends with the message.
    ASSERT_TRUE(send(MSG_LIST_IGNORED_DEVICES_ACK, text("1234/5678/SER"), 0));
    ASSERT_TRUE(pumpUntil([&] { return !posted.of(BUS_LIST_IGNORED_DEVICES_ACK).empty(); }));
    // This reply travels as the event's string, not as a payload record, so it is read with
    // GetString() and not through awaitOnly.
    EXPECT_EQ(posted.of(BUS_LIST_IGNORED_DEVICES_ACK).front()->GetString(), "1234/5678/SER");
}

TEST_F(ProtocolHandlerTest, availableGadgetsAreCopiedRecordByRecord)
{
    startSession();
    // The count of records comes first, then records of 130 bytes: a 2-byte connection id, a user
    // name of 64 and a host name of 64. The first record starts at 37, so its names are at 39 and
    // 103 and the second record starts at 37 + 130 = 167.
    Bytes payload = le(2, 4);
    put(payload, 37, le(0x0102, 2));
    put(payload, 39, text("alice"));
    put(payload, 103, text("desk-1"));
    put(payload, 167, le(0x0304, 2));
    put(payload, 169, Bytes(64, 'u')); // fills its width: no NUL
    put(payload, 233, text("desk-2"));
    // The last host name is shorter than its field, so the payload is padded to its full 264
    // bytes. Without this the second record would be incomplete and the message dropped, as the
    // malformed rows show.
    payload.resize(4 + 2 * 130);
    ASSERT_TRUE(send(MSG_AVAILABLE_GADGETS, payload));
    const auto gadgets = awaitOnly<AvailableGadgetsPayload>(BUS_AVAILABLE_GADGETS);
    ASSERT_TRUE(gadgets);
    EXPECT_EQ(gadgets->connectionId, kConnectionId);
    EXPECT_EQ(gadgets->address, kServerDevice);
    ASSERT_EQ(gadgets->count(), 2);
    EXPECT_EQ(gadgets->gadgets[0].connectionId, 0x0102);
    EXPECT_STREQ(gadgets->gadgets[0].userName, "alice");
    EXPECT_STREQ(gadgets->gadgets[0].hostName, "desk-1");
    EXPECT_EQ(gadgets->gadgets[1].connectionId, 0x0304);
    // Compared by length, because this name came without a NUL at which a string comparison could
    // stop.
    EXPECT_EQ(std::string(gadgets->gadgets[1].userName, 64), std::string(64, 'u'));
    EXPECT_STREQ(gadgets->gadgets[1].hostName, "desk-2");
}

// Both message types have to end in the same event, carrying the device's address and the id of
// the connection they came in on.
TEST_F(ProtocolHandlerTest, serverInitiatedUsePostsTheUserUseRequest)
{
    const struct {
        const char* name;
        int type;
    } rows[] = {
        { .name = "use request", .type = MSG_REQUEST_USE_DEVICE },
        { .name = "sent from another client", .type = MSG_SEND_TO_GADGET },
    };
    startSession();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        posted.events.clear();
        ASSERT_TRUE(send(row.type, {}));
        const auto use = awaitOnly<QualifiedAddressPayload>(BUS_USE_DEVICE);
        ASSERT_TRUE(use);
        EXPECT_EQ(*use, QualifiedAddressPayload(kServerDevice, kConnectionId));
    }
}

TEST_F(ProtocolHandlerTest, asyncControlReplyRunsTheRoutineOfItsTokenOnly)
{
    startSession();
    // Atomic because the routine may run on another thread than the one that polls these values.
    std::atomic<int> runs { 0 };
    std::atomic<std::int32_t> status { 0 };
    const std::uint64_t token = CompletionTokenRegistry::instance().add([&](const Message& reply) {
        // The status is stored before the counter goes up, so the wait for runs == 1 also
        // guarantees that the status is there. Offset 33 is the first byte of the payload.
        status = reply.read<std::int32_t>(33).value_or(0);
        ++runs;
    });
    // Neither tag 0 nor a tag with no routine behind it may run the routine. Both carry a
    // different status, 1168, so a wrong call would show in the count and could show in the
    // status.
    ASSERT_TRUE(send(MSG_ASYNC_CTRL_TRANSFER_ACK, le(1168, 4), kServerDevice, 0));
    ASSERT_TRUE(send(MSG_ASYNC_CTRL_TRANSFER_ACK, le(1168, 4), kServerDevice, token + 1000));
    ASSERT_TRUE(send(MSG_ASYNC_CTRL_TRANSFER_ACK, le(42, 4), kServerDevice, token));
    ASSERT_TRUE(pumpUntil([&] { return runs == 1; }));
    ASSERT_TRUE(awaitHandledSoFar());
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(status, 42);
    // The routine refers to local variables of this test, so it must leave the registry before
    // they go out of scope.
    CompletionTokenRegistry::instance().remove(token);
}

TEST_F(ProtocolHandlerTest, messageWithoutHandlerOrDriverIsFreedWithoutEffect)
{
    startSession();
    // A driver reply with no driver, and a type the handler has no entry
    // for; AddressSanitizer reports either if it leaked.
    ASSERT_TRUE(send(MSG_BULK_INT_TRANSFER_ACK, filled(0, 20)));
    ASSERT_TRUE(send(MSG_ISO_TRANSFER_ACK, Bytes(40, 0))); // two empty packets
    ASSERT_TRUE(send(MSG_SET_DEVICE_NICKNAME, filled(0, 20)));
    ASSERT_TRUE(awaitHandledSoFar());
    // The one event is the use request that awaitHandledSoFar sent; the three messages themselves
    // posted nothing.
    EXPECT_EQ(posted.events.size(), 1U);
    EXPECT_EQ(log.messages(wxLOG_Error), std::vector<std::string> {});
}

TEST_F(ProtocolHandlerTest, repliesForTheDriverReachItsQueueInOrderWithTheirConnection)
{
    RecordingClientDriver driver;
    // Set before the session starts, so that the handler finds the driver from the first message
    // on.
    driverSink.set(&driver);
    startSession();
    ASSERT_TRUE(send(MSG_BULK_INT_TRANSFER_ACK, filled(0, 20), kServerDevice, 0x11));
    ASSERT_TRUE(send(MSG_PORT_RESET_ACK, le(0, 4), kServerDevice, 0x12));
    ASSERT_TRUE(send(MSG_BIND_ACK, le(1, 4)));
    ASSERT_TRUE(send(MSG_BIND_ACK, le(static_cast<std::uint32_t>(-1), 4))); // not bound: not for the driver
    ASSERT_TRUE(send(MSG_UNBIND_ACK, le(0, 4)));
    ASSERT_TRUE(awaitHandledSoFar());

    const auto queued = driver.takeQueued();
    // Collected in queue order, so the comparison below checks both the sequence and that the
    // refused bind is missing: five replies were sent and four are expected.
    std::vector<int> types;
    for (const auto& entry : queued) {
        types.push_back(entry.message->type());
        EXPECT_EQ(entry.connectionId, kConnectionId);
        EXPECT_EQ(entry.message->deviceAddress(), kServerDevice);
    }
    EXPECT_EQ(types, (std::vector<int> { MSG_BULK_INT_TRANSFER_ACK, MSG_PORT_RESET_ACK, MSG_BIND_ACK, MSG_UNBIND_ACK }));
    // Guards the indexing that follows.
    ASSERT_EQ(queued.size(), 4U);
    EXPECT_EQ(queued[0].message->requestTag(), 0x11U);
    EXPECT_EQ(queued[1].message->requestTag(), 0x12U);
    // The connection goes before the driver it reads from its slot.
    connection.reset();
    driverSink.set(nullptr);
}

// A sink that notes which thread handed it each message, in order.
class ThreadNotingSink : public DriverMessageSink {
public:
    struct Handed {
        int type = -1;
        std::uint64_t tag = 0;
        std::thread::id thread;
    };

    // Takes ownership of the message and frees it on return, so just the type, the tag and the
    // calling thread are kept. The lock is needed because the reading thread and the handler's
    // worker both call in.
    void queueDriverMsg(std::unique_ptr<Message> message, std::uint16_t) override
    {
        std::lock_guard lock(mutex_);
        handed_.push_back({ message->type(), message->requestTag(), std::this_thread::get_id() });
    }
    void beforeDeviceUnbind(std::uint32_t, std::uint16_t) override { }

    // Returns a copy made under the lock, so the caller can go through it without holding up or
    // racing with further deliveries.
    [[nodiscard]] std::vector<Handed> handed() const
    {
        std::lock_guard lock(mutex_);
        return handed_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Handed> handed_;
};

TEST_F(ProtocolHandlerTest, driverRepliesAreHandedOnByTheReadingThreadButNeverOvertakeABind)
{
    ThreadNotingSink sink;
    driverSink.set(&sink);
    startSession();
    // Each reply goes on from the thread that read it, unless a bind or an
    // unbind ahead of it is still on its way through the handler's queue:
    // then it follows that one.
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        const auto tag = static_cast<std::uint64_t>(round);
        // Tags count on through the rounds, 2 * round for the reply ahead of the bind and 2 *
        // round + 1 for the one behind it. Round 3 uses 6 and 7, so a reply that slipped into
        // another round would be noticed.
        ASSERT_TRUE(send(MSG_BULK_INT_TRANSFER_ACK, le(0, 4), kServerDevice, 2 * tag));
        ASSERT_TRUE(send(round % 2 == 0 ? MSG_BIND_ACK : MSG_UNBIND_ACK, le(round % 2 == 0 ? 1 : 0, 4)));
        // Sixteen zero bytes make a complete control reply with no data: eight setup bytes, a
        // 4-byte status and a 4-byte length of 0.
        ASSERT_TRUE(send(MSG_CTRL_TRANSFER_ACK, Bytes(16, 0), kServerDevice, 2 * tag + 1));
    }
    ASSERT_TRUE(awaitHandledSoFar());

    const auto handed = sink.handed();
    // Three entries per round, 60 in all, which also guards the indexing in the loop below.
    ASSERT_EQ(handed.size(), 3U * kRounds);
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const auto& reply = handed[3 * round];
        const auto& bind = handed[3 * round + 1];
        const auto& behind = handed[3 * round + 2];
        EXPECT_EQ(reply.type, MSG_BULK_INT_TRANSFER_ACK);
        EXPECT_EQ(reply.tag, 2U * round);
        EXPECT_EQ(bind.type, round % 2 == 0 ? MSG_BIND_ACK : MSG_UNBIND_ACK);
        EXPECT_EQ(behind.type, MSG_CTRL_TRANSFER_ACK);
        EXPECT_EQ(behind.tag, 2U * round + 1);
    }
    // The first reply met an empty queue: it did not wait for the worker
    // that handles the bind.
    EXPECT_NE(handed[0].thread, handed[1].thread);
    // The sink is a local variable and is gone before TearDown runs, so the connection that calls
    // it has to be closed here already.
    connection.reset();
    driverSink.set(nullptr);
}

// The descriptors are read only to rewrite them for a server without UASP
// support, so only then is the lying length met.

TEST_F(ProtocolHandlerTest, descriptorReplyClaimingMoreBytesThanArrivedIsDroppedForAMassStorageDevice)
{
    FakeServerProcess::Options withoutUasp;
    // Makes the server announce that it lacks UASP support, which is the condition for the handler
    // to look into descriptors at all.
    withoutUasp.hello = { "uasp=0" };
    startSession(withoutUasp);
    Bytes device = fullDeviceRecord();
    device.resize(226);
    device[169 - 33] = 1; // attached; the record is a mass-storage device
    ASSERT_TRUE(send(MSG_DEVICE_EVENT, device));
    // The handler must know the device as mass storage before the descriptor reply arrives;
    // otherwise the reply would pass without the length being checked.
    ASSERT_TRUE(pumpUntil([&] { return handler->isMassStorageDevice(kServerDevice); }));

    Bytes reply = { 0x80, 6, 0, 2, 0, 0, 0xFF, 0 };
    // Behind the eight setup bytes come the status at 41, the length at 45 and the data at 49.
    // Nine bytes are sent there, so the claim of 18 reaches past the end of the message.
    put(reply, 41, le(0, 4));
    put(reply, 45, le(18, 4)); // claims 18 descriptor bytes, sends 9
    put(reply, 49, { 9, 4, 0, 0, 2, 8, 6, 0x62, 0 });
    ASSERT_TRUE(send(MSG_CTRL_TRANSFER_ACK, reply));
    ASSERT_TRUE(awaitHandledSoFar());
    // Compares the whole error log, so a second line of whatever kind would fail as well. The
    // device is 0x01020304 written in decimal.
    EXPECT_EQ(log.messages(wxLOG_Error),
        std::vector<std::string> { "Dropped the configuration descriptor of device 16909060: 18 bytes claimed, 9 received" });
}

struct MalformedRow {
    const char* name;
    int type;
    Bytes payload;
};

// Several of the cuts are exactly one byte below the shortest accepted form: 225 against 226 for
// the device record, 164 against 165 for the configuration change, and 31 bytes against a 32-byte
// notice header.
TEST_F(ProtocolHandlerTest, malformedReplyIsDroppedWithOneErrorLine)
{
    Bytes shortDevice = fullDeviceRecord();
    shortDevice.resize(225);
    Bytes shortConfig(164, 'n');
    Bytes gadgetsTooMany = le(2, 4);
    // Claims two records, but the second has 129 of its 130 bytes.
    gadgetsTooMany.resize(4 + 130 + 129);
    Bytes gadgetsNegative = le(static_cast<std::uint32_t>(-1), 4);
    gadgetsNegative.resize(4 + 130);
    // A size check done in 32 bits would be fooled here: 0x7FFFFFFF * 130 wraps to -130, which
    // looks smaller than the bytes received. The count has to be checked so that it can neither
    // wrap nor be negative.
    Bytes gadgetsHuge = le(0x7FFFFFFF, 4);
    gadgetsHuge.resize(4 + 130);
    const MalformedRow rows[] = {
        { .name = "device record below its base block", .type = MSG_DEVICE_EVENT, .payload = shortDevice },
        { .name = "bind reply without its status", .type = MSG_BIND_ACK, .payload = { 1, 0, 0 } },
        { .name = "unbind reply without a payload", .type = MSG_UNBIND_ACK, .payload = {} },
        { .name = "configuration change cut in its serial",
            .type = MSG_SERVER_CONFIG_CHANGED,
            .payload = shortConfig },
        { .name = "notice that ends inside its header", .type = MSG_DISPLAY_MESSAGE, .payload = Bytes(31, 'h') },
        { .name = "port power reply without its result",
            .type = MSG_PORT_POWER_CONTROL_ACK,
            .payload = { 1, 2 } },
        { .name = "in-use time cut short", .type = MSG_DEVICE_IN_USE_TIME, .payload = Bytes(7, 1) },
        { .name = "last access cut short", .type = MSG_DEVICE_LAST_ACCESSED, .payload = Bytes(3, 1) },
        { .name = "gadget count without its last record",
            .type = MSG_AVAILABLE_GADGETS,
            .payload = gadgetsTooMany },
        { .name = "negative gadget count", .type = MSG_AVAILABLE_GADGETS, .payload = gadgetsNegative },
        { .name = "huge gadget count", .type = MSG_AVAILABLE_GADGETS, .payload = gadgetsHuge },
        { .name = "gadget list without its count", .type = MSG_AVAILABLE_GADGETS, .payload = { 1, 0 } },
    };
    startSession();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        posted.events.clear();
        // The log is not cleared between rows, so the row is judged by the increase.
        const std::size_t errorsBefore = errorsContaining("dropped");
        ASSERT_TRUE(send(row.type, row.payload));
        ASSERT_TRUE(awaitHandledSoFar());
        EXPECT_EQ(posted.events.size(), 1U) << "only the use request sent behind it";
        EXPECT_EQ(errorsContaining("dropped"), errorsBefore + 1);
        // Expecting the same number for the full wording shows that each of the counted lines
        // names this connection, "Connection 9 dropped", and that no other line about a drop was
        // logged.
        EXPECT_EQ(errorsContaining(wxString::Format("Connection %u dropped", kConnectionId).ToStdString()),
            errorsBefore + 1);
    }
}

} // namespace
