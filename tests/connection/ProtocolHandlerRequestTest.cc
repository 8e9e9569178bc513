#include <algorithm> // for std::copy
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/event.h>

#include "AddressConnIdStringPayload.h"
#include "Bus.h"
#include "BusBindings.h"
#include "ConnectionEvent.h"
#include "ConnectionFixture.h"
#include "EncryptedRequest.h"
#include "FakeServerProcess.h"
#include "IgnoreDevicePayload.h"
#include "Message.h"
#include "MessageBoxEvent.h"
#include "MessageType.h"
#include "PortPowerControlPayload.h"
#include "ProtocolHandler.h"
#include "QualifiedAddressPayload.h"
#include "RecordingClientDriver.h"
#include "RenameServerByHostnamePortEvent.h"
#include "RenameServerPayload.h"
#include "ReversePayload.h"
#include "SendToGadgetPayload.h"
#include "SetDeviceNicknamePayload.h"
#include "StringPayload.h"
#include "TCPTransport.h"
#include "ToggleSkylanePayload.h"
#include "WireBytes.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Frame = FakeServerProcess::Frame;

// Most requests find their connection by this id. The tests that need several server versions or
// host names use ids of their own, from 20 up.
constexpr std::uint16_t kId = 9;
constexpr std::uint16_t kOtherId = 10; // no connection has it unless a test opens one
// Four different bytes, so an address written in the wrong byte order cannot match the expected
// message.
constexpr std::uint32_t kDevice = 0x01020304;
// It has to contain upper-case letters: the rows that must find no server use kSerial.Lower(),
// which would be the same serial if there were only digits.
const wxString kSerial = "STANDIN-0001"; // the stand-in server's unless a test changes it

// MD5 of "secret", of "" and of "b\c", as 32 lowercase hexadecimal digits.
constexpr const char* kDigestOfSecret = "5eb65d433a752f20d1da4eb86c784c8a";
constexpr const char* kDigestOfEmpty = "d41d8cd98f00b204e9800998ecf8427e";
constexpr const char* kDigestOfBBackslashC = "e1034bba1d50d2941c2eea526ac22ac7";

// PassedOn records only the ids listed here. A request that gets a row in requestRows() needs its
// id here too; without it the count stays 0, which fails the test for foreign connections but
// looks just like a request that a connection has taken.
const std::vector<BusEventId> kRequestIds = { BUS_PERFORM_USE_DEVICE, BUS_PERFORM_STOP_USING_DEVICE,
    BUS_RENAME_SERVER, BUS_RENAME_SERVER_BY_HOST_PORT, BUS_SET_DEVICE_NICKNAME, BUS_SEND_CUSTOM_COMMAND,
    BUS_PORT_POWER_CONTROL, BUS_START_SERVER_ADMIN, BUS_REMOTE_EXEC, BUS_SET_ADMIN_PASSWORD,
    BUS_SEND_IGNORE_DEVICE, BUS_ADD_REVERSE_CLIENT, BUS_REMOVE_REVERSE_CLIENT, BUS_UNIGNORE_DEVICE,
    BUS_LIST_REVERSE_CLIENTS, BUS_LIST_IGNORED_DEVICES, BUS_GET_DEVICE_IN_USE_TIME,
    BUS_USE_DEVICE_WITH_PASSWORD, BUS_TOGGLE_SKYLANE, BUS_CLAIM_PORT, BUS_RELEASE_PORT,
    BUS_GET_DEVICE_LAST_ACCESSED, BUS_AUTOPROBE_OFF, BUS_AUTOPROBE_ON, BUS_GET_AVAILABLE_GADGETS,
    BUS_SEND_TO_GADGET };

// Keeps a copy of every request that the protocol handlers pass on, and of
// the message boxes posted. Made before the connections, so that its
// handlers, bound first, run last.
class PassedOn : public wxEvtHandler {
public:
    PassedOn()
    {
        for (const BusEventId id : kRequestIds)
            bindings_.bind(id, &PassedOn::record, this);
        // Bound apart from the list because it is no request: it is what the user is shown when a
        // server is too old.
        bindings_.bind(BUS_DISPLAY_COALESCABLE_MESSAGE_BOX, &PassedOn::record, this);
    }

    // Counts the copies with this id since the test last cleared events, so a test that wants the
    // figure for one request clears the list just before posting it.
    [[nodiscard]] std::size_t count(BusEventId id) const
    {
        return static_cast<std::size_t>(std::count_if(
            events.begin(), events.end(), [id](const auto& event) { return event->GetId() == id; }));
    }

    // Gives one entry for each recorded message box event, in order. An event whose payload cannot
    // be read as a MessageBoxEvent still yields a default one, so the size stays the number of
    // boxes posted and the text comparison is what fails.
    [[nodiscard]] std::vector<MessageBoxEvent> messageBoxes() const
    {
        std::vector<MessageBoxEvent> boxes;
        for (const auto& event : events) {
            if (event->GetId() == BUS_DISPLAY_COALESCABLE_MESSAGE_BOX)
                boxes.push_back(Bus::payload<MessageBoxEvent>(*event).value_or(MessageBoxEvent()));
        }
        return boxes;
    }

    // Copies in order of arrival, owned here. Tests clear the list directly between requests.
    std::vector<std::unique_ptr<wxThreadEvent>> events;

private:
    void record(wxThreadEvent& event)
    {
        // The event belongs to the dispatch that is running and cannot be kept, so a clone is
        // stored. Clone() returns a plain wxEvent pointer that the caller owns, hence the cast and
        // the unique_ptr.
        events.emplace_back(static_cast<wxThreadEvent*>(event.Clone()));
        // Without Skip() the event would end here, and recording would change what other handlers
        // on the bus get to see.
        event.Skip();
    }

    // The last member, hence the first destroyed: it goes while the events list that record()
    // fills still exists.
    BusBindings bindings_;
};

// For payloads that carry a terminator, which the payload length then counts: "ab" becomes three
// bytes. Payloads without one, such as a new server name, use text() directly.
Bytes textWithNul(const std::string& value)
{
    Bytes bytes = text(value);
    bytes.push_back(0);
    return bytes;
}

// Puts the parts one after another with nothing between them; an empty part adds nothing, which is
// how message() copes with a request that has no payload.
Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A message as the server must receive it, written out byte by byte: the
// type, 16 reserved bytes and the request tag all 0, the device address,
// the payload length, the payload.
Bytes message(int type, std::uint32_t address, const Bytes& payload = {})
{
    // The header comes to 1 + 16 + 8 + 4 + 4 = 33 bytes. The round brackets in Bytes(16 + 8, 0)
    // matter: they make 24 zero bytes, whereas braces would make a vector of the two values 24 and
    // 0.
    return join({ { static_cast<std::uint8_t>(type) }, Bytes(16 + 8, 0), le(address, 4),
        le(payload.size(), 4), payload });
}

// Brings a received frame into the form that message() builds, so that both can be turned into
// hexadecimal text and compared, header fields included.
Bytes wire(const Frame& frame)
{
    return join({ frame.header, frame.payload });
}

std::string utf8(const wxString& value)
{
    // The conversion yields a temporary buffer, so the bytes are copied into a string that
    // outlives it.
    return std::string(value.utf8_str());
}

// The messages of the connection's own life; everything else a client
// sends in these tests answers a request.
bool isRequest(int type)
{
    // A further message that the connection sends on its own account has to be added here.
    // Otherwise takeRequests() would return it as if a request had caused it, and the tests that
    // expect exactly one message, or none, would fail.
    return type != MSG_HELLO && type != MSG_CLIENT_READY && type != MSG_PING && type != MSG_SERVER_PING_REPLY;
}

// The smallest request, an address and a connection id. It serves the requests that need nothing
// else, such as use, stop using and claim port.
QualifiedAddressPayload device(std::uint16_t connectionId)
{
    return QualifiedAddressPayload(kDevice, connectionId);
}

SetDeviceNicknamePayload nickname(std::uint16_t connectionId, const wxString& name, const wxString& serial)
{
    SetDeviceNicknamePayload request;
    request.address = kDevice;
    request.connectionId = connectionId;
    // The two ids must stay equal to the bytes called ids in requestRows() and in the test of long
    // texts, which spell out the expected payload on their own.
    request.idVendor = 0x1234;
    request.idProduct = 0x5678;
    request.nickname = name;
    request.deviceSerial = serial;
    return request;
}

// When qualifyBySerial is false the serial must not reach the server, even if one is given here;
// the test of long texts passes both to show it.
IgnoreDevicePayload ignore(std::uint16_t connectionId, bool qualifyBySerial, const wxString& serial)
{
    IgnoreDevicePayload request;
    request.idVendor = 0x1234;
    request.idProduct = 0x5678;
    request.connectionId = connectionId;
    request.qualifyBySerial = qualifyBySerial;
    request.deviceSerial = serial;
    return request;
}

// No encryption takes place here: data stands for bytes prepared elsewhere, which the handler has
// to forward as they are.
EncryptedRequest encrypted(std::int32_t connectionId, const Bytes& data)
{
    EncryptedRequest request;
    request.connectionId = connectionId;
    request.data = data;
    return request;
}

// Carries no connection id. The server's serial selects the connections, so two connections to the
// same server both match.
RenameServerPayload renameRequest(const wxString& serial, const wxString& name)
{
    RenameServerPayload request;
    request.serverSerial = serial;
    request.serverName = name;
    return request;
}

// Selects by host and port instead of by serial; which of a connection's names the host is
// compared with is the subject of a test of its own below.
RenameServerByHostnamePortEvent renameAt(const wxString& host, std::int64_t port, const wxString& name)
{
    RenameServerByHostnamePortEvent request;
    request.host = host;
    request.port = port;
    request.serverName = name;
    return request;
}

ReversePayload reverseClient(const wxString& serial)
{
    ReversePayload request;
    request.serverSerial = serial;
    request.clientHost = "10.0.0.8";
    request.clientPort = 7573;
    return request;
}

ToggleSkylanePayload skylane(const wxString& serial)
{
    ToggleSkylanePayload request;
    request.serverSerial = serial;
    request.on = true;
    return request;
}

// The two ids play different parts: myConnectionId selects the connection that sends and does not
// appear in the message, while targetConnectionId is the two-byte payload.
SendToGadgetPayload gadget(std::uint16_t myConnectionId, std::uint16_t targetConnectionId)
{
    SendToGadgetPayload request;
    request.address = kDevice;
    request.myConnectionId = myConnectionId;
    request.targetConnectionId = targetConnectionId;
    return request;
}

// One request with all that the table-driven tests need. Posting is held as a function so that
// each test decides when it happens and can reuse the row for its own question.
struct RequestRow {
    const char* name;
    BusEventId id;
    // The request for connection kId (or its server), and the same request
    // for no connection of the test.
    std::function<void()> post;
    // Should differ from post just in what selects the connection, such as the id, the letter case
    // of the serial or the port. Only then does silence from the server show that the selection
    // worked.
    std::function<void()> postElsewhere;
    // The whole message, 33-byte header included, so a stray address or a wrong length fails as
    // surely as a wrong payload.
    Bytes expected;
    // When true, the handler that sends the request stops the event and PassedOn counts 0; when
    // false the event goes on, so that further connections can answer it too, and PassedOn counts
    // 1.
    bool taken = false; // ends with the connection that sends it
};

// Every request, for a connection to the stand-in server with its default
// hello (a 7.3.1 server that names itself "standin-host") reached at
// 127.0.0.1:port.
std::vector<RequestRow> requestRows(std::int32_t port)
{
    // Holds zero bytes and 0xFF on purpose: code that treated the data as text could stop at a
    // zero or re-encode the 0xFF, and either would show in the comparison.
    const Bytes opaque = { 0x00, 0xFF, 0x10, 0x00, 0x7F };
    // The vendor and product ids as two bytes each, the start of both the nickname payload and the
    // ignore payload.
    const Bytes ids = join({ le(0x1234, 2), le(0x5678, 2) });
    // The functions in the rows run after this one has returned, so they capture port and opaque
    // by value; a reference would dangle.
    return {
        { .name = "use",
            .id = BUS_PERFORM_USE_DEVICE,
            .post = [] { Bus::post(BUS_PERFORM_USE_DEVICE, device(kId)); },
            .postElsewhere = [] { Bus::post(BUS_PERFORM_USE_DEVICE, device(kOtherId)); },
            .expected = message(MSG_USE_DEVICE, kDevice) },
        { .name = "stop using",
            .id = BUS_PERFORM_STOP_USING_DEVICE,
            .post = [] { Bus::post(BUS_PERFORM_STOP_USING_DEVICE, device(kId)); },
            .postElsewhere = [] { Bus::post(BUS_PERFORM_STOP_USING_DEVICE, device(kOtherId)); },
            .expected = message(MSG_STOP_USING_DEVICE, kDevice) },
        { .name = "rename by serial, no NUL after the name",
            .id = BUS_RENAME_SERVER,
            .post = [] { Bus::post(BUS_RENAME_SERVER, renameRequest(kSerial, "Lab 2")); },
            .postElsewhere = [] { Bus::post(BUS_RENAME_SERVER, renameRequest(kSerial.Lower(), "Lab 2")); },
            .expected = message(MSG_RENAME_SERVER, 0, text("Lab 2")) },
        { .name = "rename by host and port",
            .id = BUS_RENAME_SERVER_BY_HOST_PORT,
            .post
            = [port] { Bus::post(BUS_RENAME_SERVER_BY_HOST_PORT, renameAt("127.0.0.1", port, "Lab 3")); },
            .postElsewhere
            = [port] { Bus::post(BUS_RENAME_SERVER_BY_HOST_PORT, renameAt("127.0.0.1", port + 1, "Lab 3")); },
            .expected = message(MSG_RENAME_SERVER, 0, text("Lab 3")) },
        { .name = "nickname, the device's address in the payload only",
            .id = BUS_SET_DEVICE_NICKNAME,
            .post = [] { Bus::post(BUS_SET_DEVICE_NICKNAME, nickname(kId, "Printer", "SER-1")); },
            .postElsewhere
            = [] { Bus::post(BUS_SET_DEVICE_NICKNAME, nickname(kOtherId, "Printer", "SER-1")); },
            .expected = message(MSG_SET_DEVICE_NICKNAME, 0,
                join({ ids, le(kDevice, 4), field("Printer", 64), field("SER-1", 128) })) },
        { .name = "custom command of two characters and a NUL",
            .id = BUS_SEND_CUSTOM_COMMAND,
            .post
            = [] { Bus::post(BUS_SEND_CUSTOM_COMMAND, AddressConnIdStringPayload(kDevice, kId, "ab")); },
            .postElsewhere
            = [] { Bus::post(BUS_SEND_CUSTOM_COMMAND, AddressConnIdStringPayload(kDevice, kOtherId, "ab")); },
            .expected = message(MSG_CUSTOM_COMMAND, 0, textWithNul("ab")) },
        { .name = "port power on",
            .id = BUS_PORT_POWER_CONTROL,
            .post = [] { Bus::post(BUS_PORT_POWER_CONTROL, PortPowerControlPayload(kDevice, kId, 1)); },
            .postElsewhere
            = [] { Bus::post(BUS_PORT_POWER_CONTROL, PortPowerControlPayload(kDevice, kOtherId, 1)); },
            .expected = message(MSG_PORT_POWER_CONTROL, kDevice, le(1, 4)) },
        { .name = "start server administration",
            .id = BUS_START_SERVER_ADMIN,
            .post = [] { Bus::postInt(BUS_START_SERVER_ADMIN, kId); },
            .postElsewhere = [] { Bus::postInt(BUS_START_SERVER_ADMIN, kOtherId); },
            .expected = message(MSG_START_SERVER_ADMIN, 0) },
        { .name = "remote execution, bytes unchanged",
            .id = BUS_REMOTE_EXEC,
            .post = [opaque] { Bus::post(BUS_REMOTE_EXEC, encrypted(kId, opaque)); },
            .postElsewhere = [opaque] { Bus::post(BUS_REMOTE_EXEC, encrypted(kOtherId, opaque)); },
            .expected = message(MSG_REMOTE_EXEC, 0, opaque) },
        { .name = "administrator password, bytes unchanged",
            .id = BUS_SET_ADMIN_PASSWORD,
            .post = [opaque] { Bus::post(BUS_SET_ADMIN_PASSWORD, encrypted(kId, opaque)); },
            .postElsewhere = [opaque] { Bus::post(BUS_SET_ADMIN_PASSWORD, encrypted(kOtherId, opaque)); },
            .expected = message(MSG_SET_ADMIN_PASSWORD, 0, opaque) },
        { .name = "ignore qualified by serial",
            .id = BUS_SEND_IGNORE_DEVICE,
            .post = [] { Bus::post(BUS_SEND_IGNORE_DEVICE, ignore(kId, true, "SER-1")); },
            .postElsewhere = [] { Bus::post(BUS_SEND_IGNORE_DEVICE, ignore(kOtherId, true, "SER-1")); },
            .expected = message(MSG_IGNORE_DEVICE, 0, join({ ids, { 1 }, field("SER-1", 128) })) },
        { .name = "add reverse client, an eight-character host and port 7573",
            .id = BUS_ADD_REVERSE_CLIENT,
            .post = [] { Bus::post(BUS_ADD_REVERSE_CLIENT, reverseClient(kSerial)); },
            .postElsewhere = [] { Bus::post(BUS_ADD_REVERSE_CLIENT, reverseClient(kSerial.Lower())); },
            .expected = message(MSG_ADD_REVERSE_CLIENT, 0, textWithNul("10.0.0.8:7573")) },
        { .name = "remove reverse client",
            .id = BUS_REMOVE_REVERSE_CLIENT,
            .post = [] { Bus::post(BUS_REMOVE_REVERSE_CLIENT, reverseClient(kSerial)); },
            .postElsewhere = [] { Bus::post(BUS_REMOVE_REVERSE_CLIENT, reverseClient(kSerial.Lower())); },
            .expected = message(MSG_REMOVE_REVERSE_CLIENT, 0, textWithNul("10.0.0.8:7573")) },
        { .name = "unignore an entry of the list",
            .id = BUS_UNIGNORE_DEVICE,
            .post
            = [] { Bus::post(BUS_UNIGNORE_DEVICE, AddressConnIdStringPayload(kDevice, kId, "1234/5678/S")); },
            .postElsewhere =
                [] {
                    Bus::post(
                        BUS_UNIGNORE_DEVICE, AddressConnIdStringPayload(kDevice, kOtherId, "1234/5678/S"));
                },
            .expected = message(MSG_UNIGNORE_DEVICE, 0, textWithNul("1234/5678/S")),
            .taken = true },
        { .name = "list reverse clients",
            .id = BUS_LIST_REVERSE_CLIENTS,
            .post = [] { Bus::post(BUS_LIST_REVERSE_CLIENTS, StringPayload(kSerial)); },
            .postElsewhere = [] { Bus::post(BUS_LIST_REVERSE_CLIENTS, StringPayload(kSerial.Lower())); },
            .expected = message(MSG_LIST_REVERSE_CLIENTS, 0),
            .taken = true },
        { .name = "list ignored devices",
            .id = BUS_LIST_IGNORED_DEVICES,
            .post = [] { Bus::post(BUS_LIST_IGNORED_DEVICES, AddressConnIdStringPayload(kDevice, kId, "")); },
            .postElsewhere
            = [] { Bus::post(BUS_LIST_IGNORED_DEVICES, AddressConnIdStringPayload(kDevice, kOtherId, "")); },
            .expected = message(MSG_LIST_IGNORED_DEVICES, 0),
            .taken = true },
        { .name = "device in-use time",
            .id = BUS_GET_DEVICE_IN_USE_TIME,
            .post
            = [] { Bus::post(BUS_GET_DEVICE_IN_USE_TIME, AddressConnIdStringPayload(kDevice, kId, "")); },
            .postElsewhere =
                [] {
                    Bus::post(BUS_GET_DEVICE_IN_USE_TIME, AddressConnIdStringPayload(kDevice, kOtherId, ""));
                },
            .expected = message(MSG_GET_DEVICE_IN_USE_TIME, kDevice),
            .taken = true },
        { .name = "use with a user name and password",
            .id = BUS_USE_DEVICE_WITH_PASSWORD,
            .post =
                [] {
                    // In the text, "alice\secret", the user name comes first; in the payload the
                    // password's digest does. The expected payload is thus 32 digits followed by
                    // "alice", 37 bytes without a NUL.
                    Bus::post(BUS_USE_DEVICE_WITH_PASSWORD,
                        AddressConnIdStringPayload(kDevice, kId, "alice\\secret"));
                },
            .postElsewhere =
                [] {
                    Bus::post(BUS_USE_DEVICE_WITH_PASSWORD,
                        AddressConnIdStringPayload(kDevice, kOtherId, "alice\\secret"));
                },
            .expected
            = message(MSG_USE_DEVICE_WITH_PASSWORD, kDevice, text(std::string(kDigestOfSecret) + "alice")),
            .taken = true },
        { .name = "Skylane on",
            .id = BUS_TOGGLE_SKYLANE,
            .post = [] { Bus::post(BUS_TOGGLE_SKYLANE, skylane(kSerial)); },
            .postElsewhere = [] { Bus::post(BUS_TOGGLE_SKYLANE, skylane(kSerial.Lower())); },
            .expected = message(MSG_TOGGLE_SKYLANE, 0, { 1 }) },
        { .name = "claim port",
            .id = BUS_CLAIM_PORT,
            .post = [] { Bus::post(BUS_CLAIM_PORT, device(kId)); },
            .postElsewhere = [] { Bus::post(BUS_CLAIM_PORT, device(kOtherId)); },
            .expected = message(MSG_CLAIM_PORT, kDevice) },
        { .name = "release port",
            .id = BUS_RELEASE_PORT,
            .post = [] { Bus::post(BUS_RELEASE_PORT, device(kId)); },
            .postElsewhere = [] { Bus::post(BUS_RELEASE_PORT, device(kOtherId)); },
            .expected = message(MSG_RELEASE_PORT, kDevice) },
        { .name = "device last accessed",
            .id = BUS_GET_DEVICE_LAST_ACCESSED,
            .post = [] { Bus::post(BUS_GET_DEVICE_LAST_ACCESSED, device(kId)); },
            .postElsewhere = [] { Bus::post(BUS_GET_DEVICE_LAST_ACCESSED, device(kOtherId)); },
            .expected = message(MSG_GET_DEVICE_LAST_ACCESSED, kDevice),
            .taken = true },
        { .name = "automatic probing off, without the device",
            .id = BUS_AUTOPROBE_OFF,
            .post = [] { Bus::post(BUS_AUTOPROBE_OFF, device(kId)); },
            .postElsewhere = [] { Bus::post(BUS_AUTOPROBE_OFF, device(kOtherId)); },
            .expected = message(MSG_AUTOPROBE_OFF, 0),
            .taken = true },
        { .name = "automatic probing on, without the device",
            .id = BUS_AUTOPROBE_ON,
            .post = [] { Bus::post(BUS_AUTOPROBE_ON, device(kId)); },
            .postElsewhere = [] { Bus::post(BUS_AUTOPROBE_ON, device(kOtherId)); },
            .expected = message(MSG_AUTOPROBE_ON, 0),
            .taken = true },
        { .name = "available gadgets",
            .id = BUS_GET_AVAILABLE_GADGETS,
            .post = [] { Bus::post(BUS_GET_AVAILABLE_GADGETS, device(kId)); },
            .postElsewhere = [] { Bus::post(BUS_GET_AVAILABLE_GADGETS, device(kOtherId)); },
            .expected = message(MSG_GET_AVAILABLE_GADGETS, kDevice),
            .taken = true },
        { .name = "send to gadget, selected by this client's connection",
            .id = BUS_SEND_TO_GADGET,
            .post = [] { Bus::post(BUS_SEND_TO_GADGET, gadget(kId, 0x0B0A)); },
            // The receiving client's id names no connection of this client,
            // even when it happens to equal one.
            .postElsewhere = [] { Bus::post(BUS_SEND_TO_GADGET, gadget(kOtherId, kId)); },
            .expected = message(MSG_SEND_TO_GADGET, kDevice, le(0x0B0A, 2)),
            .taken = true },
    };
}

// Gives each test its own server process and any number of connections to it, handled by the
// product's protocol handler. Tests run in a fixed pattern: set the server's hello if needed,
// open, post, take the requests. The bookkeeping at the end of the class relies on connections
// being opened one at a time.
class ProtocolHandlerRequestTest : public ConnectionFixture {
protected:
    void SetUp() override
    {
        ConnectionFixture::SetUp();
        server = std::make_unique<FakeServerProcess>();
        // A fatal failure in SetUp() makes GoogleTest skip the test's body, so no test tries to
        // connect to port 0.
        ASSERT_NE(server->port(), 0) << "the stand-in server did not start";
    }

    void TearDown() override
    {
        // The connections hold a pointer to driverSink. It is emptied first so that they no longer
        // find the test's driver in it while they are being closed.
        driverSink.set(nullptr);
        // Connections refer to the fixture's application and driver sink, so they must be gone
        // before the base class tears its part down.
        connections.clear();
        ConnectionFixture::TearDown();
    }

    // Connects to the stand-in server through host with the product's
    // protocol handler, under the server's current hello settings, and
    // waits for the client-ready message, which the connection queues once
    // the handler's requests are bound.
    [[nodiscard]] bool open(std::uint16_t id, const wxString& host = "127.0.0.1")
    {
        Connection::Options opts = options();
        // Replaces whatever handler the fixture's options would create: the product's handler is
        // the thing under test, and without it no request on the bus would be answered.
        opts.createMessageHandler = ProtocolHandler::factory();
        auto transport = std::make_unique<TCPTransport>(-1, &application, host, server->port(), false);
        connections[id] = std::make_unique<Connection>(id, wxString::Format("%s:%d", host, server->port()),
            std::move(transport), &driverSink, application, opts);
        connections[id]->startConnectThread();
        // Connections are opened one after another, so the server numbers
        // their sessions in the same order.
        const int session = static_cast<int>(sessions_.size()) + 1;
        // An id may be opened only once in a test. The numbers come from the size of this map: the
        // first connection gets 1, the second 2. Opening a known id again would not make the map
        // grow, so the next new connection would be given a number already in use. The entry is
        // made before the wait, so a failed attempt counts as well.
        sessions_[id] = session;
        if (!waitForState(id, ConnectionEvent::kStateConnected | ConnectionEvent::kStateHelloHandled))
            return false;
        // Being connected is not enough: a request posted before the handler has bound its
        // functions would pass by unanswered. Frames of other sessions are skipped, as an earlier
        // connection has sent its own client-ready message.
        return pumpUntil([&] {
            for (const Frame& frame : server->frames()) {
                if (frame.session == session && frame.type == MSG_CLIENT_READY)
                    return true;
            }
            return false;
        });
    }

    // What the server has received from the connection's requests since
    // the last call, in order. The requests posted before were handled on
    // this thread by the time the bus is drained, so a marker queued on the
    // connection itself afterwards arrives behind every message they
    // queued: nothing that is not there by then was sent.
    std::vector<Frame> takeRequests(std::uint16_t id)
    {
        drainEvents();
        // The counter makes each marker different, and the payload is compared as a whole, so
        // neither an older marker nor "marker 1" against "marker 10" can be mistaken for this one.
        const std::string marker = "marker " + std::to_string(++markers_);
        // The payload is created with exactly the marker's length, without a NUL, so the copy
        // below fills it. A marker counts as a request for isRequest(), which is why taken_ has to
        // include it.
        auto markerMessage = Message::create(MSG_CUSTOM_COMMAND, static_cast<std::uint32_t>(marker.size()));
        std::copy(marker.begin(), marker.end(), markerMessage->payload().begin());
        connections.at(id)->queueMessage(std::move(markerMessage));

        const int session = sessions_.at(id);
        std::vector<Frame> found;
        const bool marked = pumpUntil([&] {
            // The condition may be tried several times before the marker arrives and goes through
            // all the frames from the start, so what an earlier try collected is dropped.
            found.clear();
            std::size_t index = 0;
            for (const Frame& frame : server->frames()) {
                // The order of the conditions matters: index advances only for requests of this
                // session, so it can be compared with the number already returned. If the first
                // call returned one request, taken_ is 2 with its marker, and the next call skips
                // indexes 0 and 1.
                if (frame.session != session || !isRequest(frame.type) || index++ < taken_[session])
                    continue;
                // Checked before the frame is stored, so the marker itself is not in the result
                // and found holds just what came ahead of it.
                if (frame.type == MSG_CUSTOM_COMMAND && frame.payload == text(marker))
                    return true;
                found.push_back(frame);
            }
            return false;
        });
        // Not an ASSERT, because those return without a value and this function must return one.
        EXPECT_TRUE(marked) << "the marker never reached the server";
        taken_[session] += found.size() + 1;
        return found;
    }

    // The only message of a request, byte by byte; empty when there was
    // not exactly one.
    std::string onlyRequest(std::uint16_t id)
    {
        // Takes the requests like takeRequests(), so they are not seen again. On a wrong count the
        // empty text also differs from any expected message, and the caller's comparison fails
        // too.
        const auto sent = takeRequests(id);
        EXPECT_EQ(sent.size(), 1U);
        return sent.size() == 1 ? hex(wire(sent.front())) : std::string();
    }

    std::unique_ptr<FakeServerProcess> server;
    PassedOn passedOn; // made before any connection
    // Not in use by default: a test that wants the handler's calls recorded puts it into
    // driverSink after opening its connection.
    RecordingClientDriver driver;
    std::map<std::uint16_t, std::unique_ptr<Connection>> connections;

private:
    // The server's session number for each connection id, counted from 1 in order of opening.
    std::map<std::uint16_t, int> sessions_;
    std::map<int, std::size_t> taken_; // requests of each session already returned, markers included
    int markers_ = 0;
};

// All rows share one connection. Since onlyRequest() consumes what a row caused, a row that sends
// too much is reported under its own name and does not upset the next.
TEST_F(ProtocolHandlerRequestTest, eachRequestSendsExactlyItsMessage)
{
    ASSERT_TRUE(open(kId));
    for (const RequestRow& row : requestRows(server->port())) {
        SCOPED_TRACE(row.name);
        row.post();
        EXPECT_EQ(onlyRequest(kId), hex(row.expected));
    }
}

TEST_F(ProtocolHandlerRequestTest, requestForNoConnectionOfThisClientSendsNothingAndIsPassedOn)
{
    ASSERT_TRUE(open(kId));
    for (const RequestRow& row : requestRows(server->port())) {
        SCOPED_TRACE(row.name);
        // Cleared for each row, so that the count below is about this request alone.
        passedOn.events.clear();
        row.postElsewhere();
        // Comes before the count because it drains the bus: only then has the event passed the
        // handlers and reached PassedOn.
        EXPECT_TRUE(takeRequests(kId).empty());
        EXPECT_EQ(passedOn.count(row.id), 1U);
    }
}

TEST_F(ProtocolHandlerRequestTest, onlyTheListedRequestsEndWithTheConnectionThatSendsThem)
{
    ASSERT_TRUE(open(kId));
    for (const RequestRow& row : requestRows(server->port())) {
        SCOPED_TRACE(row.name);
        passedOn.events.clear();
        row.post();
        // Fatal when not exactly one message went out: a request that nobody answered would also
        // be passed on, and the check below would then say nothing about a request that was sent.
        ASSERT_EQ(takeRequests(kId).size(), 1U);
        EXPECT_EQ(passedOn.count(row.id), row.taken ? 0U : 1U);
    }
}

TEST_F(ProtocolHandlerRequestTest, requestReachesOnlyTheConnectionWithItsId)
{
    ASSERT_TRUE(open(kId));
    ASSERT_TRUE(open(kOtherId));

    Bus::post(BUS_PERFORM_USE_DEVICE, device(kOtherId));
    // The connection that should answer is checked first, then the other one, whose own marker
    // shows that nothing was still on its way.
    EXPECT_EQ(onlyRequest(kOtherId), hex(message(MSG_USE_DEVICE, kDevice)));
    EXPECT_TRUE(takeRequests(kId).empty());

    // No id stands for every connection.
    passedOn.events.clear();
    Bus::post(BUS_PERFORM_USE_DEVICE, device(0xFFFF));
    EXPECT_TRUE(takeRequests(kId).empty());
    EXPECT_TRUE(takeRequests(kOtherId).empty());
    // Two handlers saw the event and neither stopped it; it is still one event, so it is recorded
    // once.
    EXPECT_EQ(passedOn.count(BUS_PERFORM_USE_DEVICE), 1U);
}

TEST_F(
    ProtocolHandlerRequestTest, renameReachesEveryConnectionToTheServerButTheReverseClientListOnlyTheNewest)
{
    // Two connections to one server: the same serial.
    ASSERT_TRUE(open(kId));
    // The second to be opened, and so the newest. The order of these two lines decides which
    // connection the list request below must reach.
    ASSERT_TRUE(open(kOtherId));

    Bus::post(BUS_RENAME_SERVER, renameRequest(kSerial, "Shared"));
    const std::string renamed = hex(message(MSG_RENAME_SERVER, 0, text("Shared")));
    EXPECT_EQ(onlyRequest(kId), renamed);
    EXPECT_EQ(onlyRequest(kOtherId), renamed);

    // Event handlers bound later run first, so the newest connection sees this request before the
    // other. It takes the request, and the event ends there; a rename is not taken and goes on to
    // the older connection.
    Bus::post(BUS_LIST_REVERSE_CLIENTS, StringPayload(kSerial));
    EXPECT_EQ(onlyRequest(kOtherId), hex(message(MSG_LIST_REVERSE_CLIENTS, 0)));
    EXPECT_TRUE(takeRequests(kId).empty());
}

TEST_F(ProtocolHandlerRequestTest, renameByHostAndPortComparesTheServerHostNameOrElseTheAddresses)
{
    // Both reached as "localhost" at the numeric address 127.0.0.1; one
    // server's hello names no host, the other's does.
    constexpr std::uint16_t kUnnamed = 30;
    constexpr std::uint16_t kNamed = 31;
    // The setting holds for connections opened afterwards, so each hello command must stand before
    // the open() it is meant for.
    ASSERT_TRUE(server->command("hello hostname="));
    ASSERT_TRUE(open(kUnnamed, "localhost"));
    ASSERT_TRUE(server->command("hello hostname=standin-host"));
    ASSERT_TRUE(open(kNamed, "localhost"));

    // A connection whose server named a host answers to that name, in the same letter case, and to
    // the numeric address, but not to the text the user typed. One whose server named none answers
    // to the typed text and not to the numeric address. In both cases the port must agree as well.
    const struct {
        const char* name;
        const char* host;
        // An offset and not a port, because the server's port is known only when the test runs.
        // Rows that leave it out use the real port.
        std::int32_t portOffset = 0;
        bool unnamedRenamed;
        bool namedRenamed;
    } rows[] = {
        { .name = "the host text the client was given",
            .host = "localhost",
            .unnamedRenamed = true,
            .namedRenamed = false },
        { .name = "the numeric address", .host = "127.0.0.1", .unnamedRenamed = false, .namedRenamed = true },
        { .name = "the server's host name",
            .host = "standin-host",
            .unnamedRenamed = false,
            .namedRenamed = true },
        { .name = "the host name in other letter case",
            .host = "STANDIN-HOST",
            .unnamedRenamed = false,
            .namedRenamed = false },
        { .name = "another port",
            .host = "localhost",
            .portOffset = 1,
            .unnamedRenamed = false,
            .namedRenamed = false },
        { .name = "another port at the server's host name",
            .host = "standin-host",
            .portOffset = 1,
            .unnamedRenamed = false,
            .namedRenamed = false },
    };
    const std::string renamed = hex(message(MSG_RENAME_SERVER, 0, text("Renamed")));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Bus::post(
            BUS_RENAME_SERVER_BY_HOST_PORT, renameAt(row.host, server->port() + row.portOffset, "Renamed"));
        // Both connections are asked for each row, so that a request sent by the wrong one is
        // noticed in that row and not left over for the next.
        const auto unnamed = takeRequests(kUnnamed);
        const auto named = takeRequests(kNamed);
        ASSERT_EQ(unnamed.size(), row.unnamedRenamed ? 1U : 0U);
        ASSERT_EQ(named.size(), row.namedRenamed ? 1U : 0U);
        for (const auto* sent : { &unnamed, &named }) {
            if (!sent->empty()) {
                EXPECT_EQ(hex(wire(sent->front())), renamed);
            }
        }
    }
}

TEST_F(ProtocolHandlerRequestTest, ignoreGoesToServersFrom243AndOlderOnesGetAMessageBox)
{
    // The versions are chosen so that comparing the numbers one by one without regard to their
    // order would go wrong: 2.3.9 and 1.9.9 are older than 2.4.3 although they end in a larger
    // number, and 2.5.0 and 3.0.0 are newer although they end in a smaller one.
    const struct {
        const char* version;
        bool sent;
    } rows[] = {
        { .version = "2.4.2", .sent = false },
        { .version = "2.3.9", .sent = false },
        { .version = "1.9.9", .sent = false },
        { .version = "2.4.3", .sent = true },
        { .version = "2.5.0", .sent = true },
        { .version = "3.0.0", .sent = true },
    };
    // Each version needs a connection of its own, because the server tells its version in the
    // hello. The id is raised before use, so the six rows get 21 to 26.
    std::uint16_t id = 20;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.version);
        ASSERT_TRUE(server->command(std::string("hello server-version=") + row.version));
        ASSERT_TRUE(open(++id));
        passedOn.events.clear();
        Bus::post(BUS_SEND_IGNORE_DEVICE, ignore(id, false, ""));
        const auto sent = takeRequests(id);
        const auto boxes = passedOn.messageBoxes();
        if (row.sent) {
            ASSERT_EQ(sent.size(), 1U);
            EXPECT_EQ(sent.front().type, MSG_IGNORE_DEVICE);
            EXPECT_TRUE(boxes.empty());
        } else {
            EXPECT_TRUE(sent.empty());
            // Fatal, because the next lines read the first box.
            ASSERT_EQ(boxes.size(), 1U);
            EXPECT_EQ(boxes.front().message,
                wxString("Only supported with server version 2.4.3 or later.\n\nThis server is version ")
                    + row.version);
            EXPECT_EQ(boxes.front().style, 516);
        }
    }
}

TEST_F(ProtocolHandlerRequestTest, gadgetListIsAskedOnlyOfServersNewerThan480AndTakenInEveryCase)
{
    // Here the limit itself is refused: 4.8.0 gets nothing and 4.8.1 is the first to be asked,
    // unlike the ignore request, which 2.4.3 already receives.
    const struct {
        const char* version;
        bool sent;
    } rows[] = {
        { .version = "4.7.9", .sent = false },
        { .version = "4.8.0", .sent = false },
        { .version = "4.8.1", .sent = true },
        { .version = "4.9.0", .sent = true },
        { .version = "5.0.0", .sent = true },
    };
    std::uint16_t id = 40;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.version);
        ASSERT_TRUE(server->command(std::string("hello server-version=") + row.version));
        ASSERT_TRUE(open(++id));
        passedOn.events.clear();
        Bus::post(BUS_GET_AVAILABLE_GADGETS, QualifiedAddressPayload(kDevice, id));
        const auto sent = takeRequests(id);
        ASSERT_EQ(sent.size(), row.sent ? 1U : 0U);
        if (row.sent) {
            EXPECT_EQ(hex(wire(sent.front())), hex(message(MSG_GET_AVAILABLE_GADGETS, kDevice)));
        }
        // Holds for the refused versions too: the connection ends the event even when it sends
        // nothing, so nobody else sees a request meant for its server.
        EXPECT_EQ(passedOn.count(BUS_GET_AVAILABLE_GADGETS), 0U);
        EXPECT_TRUE(passedOn.messageBoxes().empty()) << "an old server is not reported";
    }
}

TEST_F(ProtocolHandlerRequestTest, passwordTextIsSplitAtItsFirstBackslashIntoUserNameAndPassword)
{
    // Only the first backslash separates. "a\b\c" gives the user name "a" and the password "b\c";
    // a lone backslash gives two empty texts, so the payload is just the 32 digits of the empty
    // password's digest.
    const struct {
        const char* name;
        const char* text;
        std::string payload;
    } rows[] = {
        { .name = "five-byte user name",
            .text = "alice\\secret",
            .payload = std::string(kDigestOfSecret) + "alice" },
        { .name = "no backslash: all password", .text = "secret", .payload = kDigestOfSecret },
        { .name = "only a backslash", .text = "\\", .payload = kDigestOfEmpty },
        { .name = "later backslashes belong to the password",
            .text = "a\\b\\c",
            .payload = std::string(kDigestOfBBackslashC) + "a" },
    };
    ASSERT_TRUE(open(kId));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Bus::post(BUS_USE_DEVICE_WITH_PASSWORD, AddressConnIdStringPayload(kDevice, kId, row.text));
        EXPECT_EQ(onlyRequest(kId), hex(message(MSG_USE_DEVICE_WITH_PASSWORD, kDevice, text(row.payload))));
    }
}

TEST_F(ProtocolHandlerRequestTest, textLongerThanItsFieldIsCutBeforeTheCharacterItWouldSplit)
{
    // "\u00e9" takes two bytes in UTF-8, "\u20ac" three.
    const wxString e = wxString::FromUTF8("\xC3\xA9");
    // Both characters are built from their UTF-8 bytes, so the test does not depend on the
    // encoding of the source file.
    const wxString euro = wxString::FromUTF8("\xE2\x82\xAC");
    const Bytes ids = join({ le(0x1234, 2), le(0x5678, 2) });
    // Builds the expected message from texts that the row has already cut by hand, so the cutting
    // is left to the code under test.
    const auto nicknameMessage = [&](const std::string& name, const std::string& serial) {
        return message(
            MSG_SET_DEVICE_NICKNAME, 0, join({ ids, le(kDevice, 4), field(name, 64), field(serial, 128) }));
    };
    // A 64-byte field leaves 63 bytes for text and one for the NUL. 61 + 2 = 63 still fits; 62 + 2
    // = 64 and 61 + 3 = 64 do not, and the last character goes as a whole. The serial's field of
    // 128 leaves 127, so 126 + 2 and 125 + 3 are cut likewise. Note the order of arguments:
    // wxString takes the character first, std::string the count.
    const struct {
        const char* name;
        std::function<void()> post;
        Bytes expected;
    } rows[] = {
        { .name = "70 ASCII characters of nickname keep 63 and a NUL",
            .post = [&] { Bus::post(BUS_SET_DEVICE_NICKNAME, nickname(kId, wxString('n', 70), "")); },
            .expected = nicknameMessage(std::string(63, 'n'), "") },
        { .name = "a two-byte character that ends at byte 63 stays",
            .post = [&] { Bus::post(BUS_SET_DEVICE_NICKNAME, nickname(kId, wxString('n', 61) + e, "")); },
            .expected = nicknameMessage(std::string(61, 'n') + utf8(e), "") },
        { .name = "a two-byte character across byte 63 goes",
            .post = [&] { Bus::post(BUS_SET_DEVICE_NICKNAME, nickname(kId, wxString('n', 62) + e, "")); },
            .expected = nicknameMessage(std::string(62, 'n'), "") },
        { .name = "a three-byte character across byte 63 goes",
            .post = [&] { Bus::post(BUS_SET_DEVICE_NICKNAME, nickname(kId, wxString('n', 61) + euro, "")); },
            .expected = nicknameMessage(std::string(61, 'n'), "") },
        { .name = "a serial of 130 ASCII characters keeps 127",
            .post = [&] { Bus::post(BUS_SET_DEVICE_NICKNAME, nickname(kId, "N", wxString('s', 130))); },
            .expected = nicknameMessage("N", std::string(127, 's')) },
        { .name = "a two-byte character across byte 127 of the serial goes",
            .post = [&] { Bus::post(BUS_SET_DEVICE_NICKNAME, nickname(kId, "N", wxString('s', 126) + e)); },
            .expected = nicknameMessage("N", std::string(126, 's')) },
        { .name = "an ignore rule's serial is cut the same way",
            .post = [&] { Bus::post(BUS_SEND_IGNORE_DEVICE, ignore(kId, true, wxString('s', 125) + euro)); },
            .expected
            = message(MSG_IGNORE_DEVICE, 0, join({ ids, { 1 }, field(std::string(125, 's'), 128) })) },
        { .name = "an unqualified ignore rule sends no serial, even when it has one",
            .post = [&] { Bus::post(BUS_SEND_IGNORE_DEVICE, ignore(kId, false, "SER-1")); },
            .expected = message(MSG_IGNORE_DEVICE, 0, join({ ids, { 0 }, Bytes(128, 0) })) },
    };
    ASSERT_TRUE(open(kId));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.post();
        EXPECT_EQ(onlyRequest(kId), hex(row.expected));
    }
}

TEST_F(ProtocolHandlerRequestTest, textsGoOutAsUtf8)
{
    const wxString e = wxString::FromUTF8("\xC3\xA9");
    ASSERT_TRUE(open(kId));

    // One two-byte character and one ASCII character, and the NUL.
    Bus::post(BUS_SEND_CUSTOM_COMMAND, AddressConnIdStringPayload(kDevice, kId, e + "a"));
    // Two characters but four bytes with the NUL: the payload length must count bytes, or the end
    // of the text would be lost.
    EXPECT_EQ(onlyRequest(kId), hex(message(MSG_CUSTOM_COMMAND, 0, { 0xC3, 0xA9, 'a', 0 })));

    // The same character in a payload without a NUL, between ASCII letters, so that a text cut too
    // short would lose the final "b".
    Bus::post(BUS_RENAME_SERVER, renameRequest(kSerial, "L" + e + "b"));
    EXPECT_EQ(onlyRequest(kId), hex(message(MSG_RENAME_SERVER, 0, { 'L', 0xC3, 0xA9, 'b' })));

    // The same character is both user name and password, so the digest and the plain name must
    // both come from its UTF-8 bytes: 32 digits and then 2 bytes.
    Bus::post(BUS_USE_DEVICE_WITH_PASSWORD, AddressConnIdStringPayload(kDevice, kId, e + "\\" + e));
    // MD5 of the two bytes c3 a9.
    EXPECT_EQ(onlyRequest(kId),
        hex(message(MSG_USE_DEVICE_WITH_PASSWORD, kDevice,
            join({ text("66ddcd97cfdeabb2f6fb8a999b4bc76f"), { 0xC3, 0xA9 } }))));
}

TEST_F(ProtocolHandlerRequestTest, stopUsingLetsTheDriverReleaseTheDeviceBeforeTheRequestIsQueued)
{
    ASSERT_TRUE(open(kId));
    driverSink.set(&driver);
    // Queued from inside the call: it can only arrive before the stop
    // request if the call came before that was queued.
    driver.duringBeforeDeviceUnbind = [this](const RecordingClientDriver::Unbind&) {
        // The size must equal the length of the note below, eight characters, because the copy
        // fills the payload without checking for room.
        auto released = Message::create(MSG_CUSTOM_COMMAND, 8);
        const std::string note = "released";
        std::copy(note.begin(), note.end(), released->payload().begin());
        connections.at(kId)->queueMessage(std::move(released));
    };

    Bus::post(BUS_PERFORM_STOP_USING_DEVICE, device(kId));
    const auto sent = takeRequests(kId);
    // Fatal, as both entries are read below. The marker of takeRequests() is not among them, so
    // these are the driver's note and the stop request.
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(hex(wire(sent[0])), hex(message(MSG_CUSTOM_COMMAND, 0, text("released"))));
    EXPECT_EQ(hex(wire(sent[1])), hex(message(MSG_STOP_USING_DEVICE, kDevice)));
    // One entry in the list also shows that the driver was asked just once, with the device's
    // address and the id of the connection.
    EXPECT_EQ(driver.unbinds, (std::vector<RecordingClientDriver::Unbind> { { kDevice, kId } }));
}

TEST_F(ProtocolHandlerRequestTest, stopUsingOnAnotherConnectionLeavesTheDriverAlone)
{
    ASSERT_TRUE(open(kId));
    // The driver has to be in place for the last check to mean anything: with none set, its list
    // of unbinds would be empty whatever the handler did.
    driverSink.set(&driver);
    Bus::post(BUS_PERFORM_STOP_USING_DEVICE, device(kOtherId));
    // Drains the bus before the driver is looked at, so a call made while the request was being
    // handled would already be in the list.
    EXPECT_TRUE(takeRequests(kId).empty());
    EXPECT_TRUE(driver.unbinds.empty());
}

} // namespace
