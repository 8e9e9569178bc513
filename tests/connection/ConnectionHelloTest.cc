#include <sys/utsname.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Bus.h"
#include "ConnectionEvent.h"
#include "ConnectionFixture.h"
#include "FakeServerProcess.h"
#include "MessageType.h"
#include "PeerSocket.h"
#include "ServerConfigChangedEvent.h"
#include "SetDebugLevelPayload.h"
#include "TCPTransport.h"
#include "TempDir.h"
#include "TestPki.h"
#include "WireBytes.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using States = std::vector<std::int32_t>;

// The machine's name as the hello should carry it: the node name up to its
// first ".", found here without the toolkit.
std::string nodeNameUpToFirstDot()
{
    utsname names {};
    if (::uname(&names) != 0)
        return {};
    const std::string node = names.nodename;
    // Without a dot find() returns npos and substr() keeps the whole name; "lab.example" gives
    // "lab".
    return node.substr(0, node.find('.'));
}

// Looks only at the frames passed in. The tests that count take them after closing or after a
// later frame has arrived, so that an unwanted frame had time to show up.
std::size_t countOf(const std::vector<FakeServerProcess::Frame>& frames, int type)
{
    std::size_t count = 0;
    for (const auto& frame : frames)
        count += frame.type == type ? 1 : 0;
    return count;
}

class ConnectionHelloTest : public ConnectionFixture { };

TEST_F(ConnectionHelloTest, connectingSaysHelloAndReportsReadyWithTheEventsInOrder)
{
    FakeServerProcess server;
    ASSERT_NE(server.port(), 0) << "the stand-in server did not start; is python3-lz4 installed?";
    auto connection = connectTo(5, server.port());
    ASSERT_TRUE(waitForState(5, ConnectionEvent::kStateConnected | ConnectionEvent::kStateHelloHandled));
    // The exact list matters here, as waitForState() alone would accept extra or repeated events
    // before the 3.
    EXPECT_EQ(bus.states(5), (States { 4, 1, 3 }));

    // The hello is the first thing the server hears, byte for byte.
    const auto hello = waitForFrame(server, MSG_HELLO);
    // Stops the test before the empty optional would be dereferenced below.
    ASSERT_TRUE(hello);
    EXPECT_EQ(server.frames().front().type, MSG_HELLO);
    // Two text fields of 64 bytes and four single bytes: 64 + 64 + 4 = 132.
    ASSERT_EQ(hello->payloadLength, 132u);
    Bytes expected = field(kClientId, 64);
    const Bytes host = field(nodeNameUpToFirstDot(), 64);
    expected.insert(expected.end(), host.begin(), host.end());
    // The 5 at offset 128 is not the connection id, although this connection is number 5 too: the
    // TLS test below uses connection 9 and expects the same 5.
    expected.insert(expected.end(), { 5, 9, 8, 0 });
    EXPECT_EQ(hello->payload, expected);
    EXPECT_EQ(hello->requestTag, 0u);
    EXPECT_EQ(hello->deviceAddress, 0u);

    // The handler was made through the factory, for this connection and the
    // application's driver slot, and the server was told the client is
    // ready once it existed.
    ASSERT_TRUE(waitForFrame(server, MSG_CLIENT_READY));
    const auto made = handlers.made();
    ASSERT_EQ(made.size(), 1u);
    // Compares addresses, so the handler must refer to this very connection and not to a copy or
    // another one.
    EXPECT_EQ(&made[0]->connection, connection.get());
    EXPECT_EQ(made[0]->driverSinkSlot, &driverSink);
    EXPECT_EQ(made[0]->bound, 1);
    EXPECT_TRUE(made[0]->workerStarted);
    EXPECT_TRUE(bus.bindRequests.empty()) << "the connection's own bind request goes no further";

    const ConnectionEvent ready = bus.last(5);
    EXPECT_EQ(ready.host, "127.0.0.1");
    EXPECT_EQ(ready.port, server.port());
    EXPECT_FALSE(ready.secure);
    EXPECT_FALSE(ready.error);
    EXPECT_GT(ready.connectedTime, 0);
    EXPECT_EQ(ready.serverSerial, "STANDIN-0001");

    // From now on the server's messages reach the handler.
    ASSERT_TRUE(server.command("send 16 0102 address=77"));
    // The message crosses a process boundary and then the client's own threads, so the test pumps
    // until the handler has taken something instead of looking at once.
    ASSERT_TRUE(pumpUntil([&] { return !made[0]->taken().empty(); }));
    EXPECT_EQ(made[0]->taken().front().type, MSG_DEVICE_EVENT);
    EXPECT_EQ(made[0]->taken().front().deviceAddress, 77u);

    ASSERT_TRUE(closeOverBus(5));
    // Counted after the close, so that a second ready message sent at any time during the
    // connection would be found.
    EXPECT_EQ(countOf(server.frames(), MSG_CLIENT_READY), 1u);
}

// The flags default to true, so a row switches off just the groups its length does not reach, and
// the 1000-byte row needs no flags at all.
struct ReplyRow {
    std::string name;
    std::uint32_t length; // the reply's payloadLength
    // Which groups of fields the reply reaches.
    bool base = true;
    bool remoteAdmin = true;
    bool hostname = true;
    bool interfaceName = true;
    bool skylane = true;
    bool skylanePin = true;
    bool uasp = true;
};

// GoogleTest finds this by argument type and prints the row's name in a failure instead of its raw
// bytes.
void PrintTo(const ReplyRow& row, std::ostream* out)
{
    *out << row.name;
}

class HelloReplyLengthTest : public ConnectionFixture, public ::testing::WithParamInterface<ReplyRow> { };

// The server is given the same value for each field in every row and only the length differs. A
// field past the end of the reply must therefore show its default, which tells whether the
// connection checks the length before it reads.
TEST_P(HelloReplyLengthTest, aHelloReplyFillsExactlyTheFieldsItsLengthReaches)
{
    const ReplyRow& row = GetParam();
    FakeServerProcess server({ .hello = { "length=" + std::to_string(row.length), "server-name=Lab",
                                   "server-serial=SER-7", "uuid=000102030405060708090a0b0c0d0e0f",
                                   "server-version=6.4.2", "remote-admin=1", "hostname=lab-host",
                                   "interface-name=eth1", "skylane-available=1", "skylane-enabled=3",
                                   "skylane-id=f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", "skylane-pin=0a0b0c0d",
                                   "skylane-authorized=5", "uasp=1" } });
    ASSERT_NE(server.port(), 0);
    auto connection = connectTo(5, server.port());
    ASSERT_TRUE(waitForState(5, 3));
    // Expected for the 100-byte reply too, although that one fills none of the field groups
    // checked below.
    EXPECT_EQ(handlers.made().size(), 1u) << "the reply carries protocol version 8";

    const std::array<std::uint8_t, 16> uuid { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 };
    const std::array<std::uint8_t, 16> skylaneId { 0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA,
        0xFB, 0xFC, 0xFD, 0xFE, 0xFF };
    // Must match the text connectTo() builds, because the serial falls back to it when the reply
    // is too short to carry one.
    const wxString lookupText = wxString::Format("127.0.0.1:%d", server.port());

    // The accessors and the event after the reply tell the same.
    const ConnectionEvent event = bus.last(5);
    EXPECT_EQ(connection->serverName(), row.base ? "Lab" : "");
    EXPECT_EQ(event.serverName, connection->serverName());
    EXPECT_EQ(connection->serverSerial(), row.base ? wxString("SER-7") : lookupText);
    EXPECT_EQ(event.serverSerial, connection->serverSerial());
    // The parentheses around the expected value are needed: the preprocessor would otherwise split
    // the macro's arguments at the comma in the template argument list.
    EXPECT_EQ(connection->uuid(), (row.base ? uuid : std::array<std::uint8_t, 16> {}));
    EXPECT_EQ(event.uuid, connection->uuid());
    EXPECT_EQ(connection->serverVersion(), row.base ? (std::array<std::uint8_t, 3> { 6, 4, 2 })
                                                    : (std::array<std::uint8_t, 3> {}));
    EXPECT_EQ(event.serverMajor, connection->serverVersion()[0]);
    EXPECT_EQ(event.serverRevision, connection->serverVersion()[2]);
    EXPECT_EQ(event.remoteAdmin, row.remoteAdmin);
    EXPECT_EQ(connection->hostname(), row.hostname ? "lab-host" : "");
    EXPECT_EQ(event.hostname, connection->hostname());
    EXPECT_EQ(connection->interfaceName(), row.interfaceName ? "eth1" : "");
    EXPECT_EQ(event.interfaceName, connection->interfaceName());
    // The two switches become booleans, so the 3 sent for skylane-enabled reads as true, while
    // skylane-authorized keeps its number 5.
    EXPECT_EQ(event.skylaneAvailable, row.skylane);
    EXPECT_EQ(event.skylaneEnabled, row.skylane) << "any value but 0 is true";
    EXPECT_EQ(event.skylaneId, (row.skylane ? skylaneId : std::array<std::uint8_t, 16> {}));
    EXPECT_EQ(event.skylanePin, row.skylanePin ? (std::array<std::uint8_t, 4> { 10, 11, 12, 13 })
                                               : (std::array<std::uint8_t, 4> {}));
    EXPECT_EQ(event.skylaneAuthorized, row.skylanePin ? 5 : 0) << "stored as received";
    EXPECT_EQ(connection->uaspSupported(), row.uasp);

    ASSERT_TRUE(closeOverBus(5));
}

// Each step up to 724 is the size of the group it adds: 188 - 187 = 1 for remote admin, 256 each
// for hostname and interface name, 18 for two flags and the 16-byte id, 5 for the four PIN bytes
// and the authorized byte, and 1 for UASP. A group thus becomes readable exactly at its row's
// length, and a check that is one byte too strict fails there. The 1000-byte row shows that extra
// bytes at the end do no harm.
INSTANTIATE_TEST_SUITE_P(Lengths, HelloReplyLengthTest,
    ::testing::Values(
        ReplyRow { .name = "ShorterThanAnyKnownReply", .length = 100, .base = false, .remoteAdmin = false,
            .hostname = false, .interfaceName = false, .skylane = false, .skylanePin = false, .uasp = false },
        ReplyRow { .name = "Base187", .length = 187, .remoteAdmin = false, .hostname = false,
            .interfaceName = false, .skylane = false, .skylanePin = false, .uasp = false },
        ReplyRow { .name = "RemoteAdmin188", .length = 188, .hostname = false, .interfaceName = false,
            .skylane = false, .skylanePin = false, .uasp = false },
        ReplyRow { .name = "Hostname444", .length = 444, .interfaceName = false, .skylane = false,
            .skylanePin = false, .uasp = false },
        ReplyRow { .name = "InterfaceName700", .length = 700, .skylane = false, .skylanePin = false, .uasp = false },
        ReplyRow { .name = "Skylane718", .length = 718, .skylanePin = false, .uasp = false },
        ReplyRow { .name = "SkylanePin723", .length = 723, .uasp = false },
        ReplyRow { .name = "Uasp724", .length = 724 },
        ReplyRow { .name = "NewerServerLonger", .length = 1000 }),
    [](const ::testing::TestParamInfo<ReplyRow>& info) { return info.param.name; });

TEST_F(ConnectionHelloTest, aRefusedProtocolVersionMakesNoHandlerAndLaterRepliesChangeNothing)
{
    FakeServerProcess server({ .hello = { "protocol-version=7" } });
    ASSERT_NE(server.port(), 0);
    auto connection = connectTo(5, server.port());
    ASSERT_TRUE(waitForState(5, 3));
    EXPECT_EQ(bus.states(5), (States { 4, 1, 3 })) << "the reply is handled, also when refused";
    // Comparing the whole list also shows that the refusal is logged once and that no other error
    // came with it.
    EXPECT_EQ(log.messages(wxLOG_Error),
        std::vector<std::string> { "Protocol version 7 is not handled. You need to upgrade your client AND server. "
                                   "Please visit https://quorvane.example/download to download" });

    // A second reply, now with the right version, and a server message are
    // dropped unread; the server ping behind them shows the connection has
    // taken them from its queue.
    ASSERT_TRUE(server.command("hello protocol-version=8 server-name=Late"));
    ASSERT_TRUE(server.command("send-hello"));
    ASSERT_TRUE(server.command("send 16 00"));
    ASSERT_TRUE(server.command("server-ping"));
    ASSERT_TRUE(waitForFrame(server, MSG_SERVER_PING_REPLY));
    // The ping reply shows that the frames before it were taken. Draining then handles whatever
    // they may have queued for the main thread; without it the checks for absence below could pass
    // too early.
    drainEvents();
    EXPECT_EQ(bus.states(5), (States { 4, 1, 3 }));
    EXPECT_TRUE(handlers.made().empty());
    EXPECT_TRUE(bus.bindRequests.empty());
    EXPECT_EQ(connection->serverName(), "") << "the late reply is not read";
    EXPECT_EQ(countOf(server.frames(), MSG_CLIENT_READY), 0u);

    ASSERT_TRUE(closeOverBus(5));
}

TEST_F(ConnectionHelloTest, aServerPingBeforeTheHelloReplyIsAnsweredAtOnceWithTheTime)
{
    // Holding the reply back keeps the connection in state 1 while the ping arrives.
    FakeServerProcess server({ .answerHello = false });
    ASSERT_NE(server.port(), 0);
    auto connection = connectTo(5, server.port());
    ASSERT_TRUE(waitForFrame(server, MSG_HELLO));

    // The clock is read before the ping is requested and again after the reply has come, so the
    // time in the reply has to lie between the two, ends included. Both are cut to 32 bits to
    // match the four bytes on the wire.
    const auto before = static_cast<std::uint32_t>(std::time(nullptr));
    ASSERT_TRUE(server.command("server-ping"));
    const auto reply = waitForFrame(server, MSG_SERVER_PING_REPLY);
    const auto after = static_cast<std::uint32_t>(std::time(nullptr));
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->payload.size(), 4u);
    // Least significant byte first: 01 02 00 00 gives 1 + 2 * 256 = 513. The top byte is cast
    // before the shift because a value of 128 or more would otherwise be moved into the sign bit
    // of an int.
    const std::uint32_t seconds = reply->payload[0] | (reply->payload[1] << 8) | (reply->payload[2] << 16)
        | (static_cast<std::uint32_t>(reply->payload[3]) << 24);
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);
    EXPECT_EQ(bus.states(5), (States { 4, 1 })) << "still waiting for the hello reply";

    ASSERT_TRUE(closeOverBus(5));
}

TEST_F(ConnectionHelloTest, messagesBeforeTheHandlerExistsAreDroppedAndLaterOnesReachIt)
{
    // The reply is sent later by command, which opens a stretch in which the connection is up but
    // has no handler.
    FakeServerProcess server({ .answerHello = false });
    ASSERT_NE(server.port(), 0);
    auto connection = connectTo(5, server.port());
    ASSERT_TRUE(waitForFrame(server, MSG_HELLO));

    ASSERT_TRUE(server.command("send 16 00 address=1"));
    // Handled in order: once the ping is answered, the message before it has
    // been dropped.
    ASSERT_TRUE(server.command("server-ping"));
    ASSERT_TRUE(waitForFrame(server, MSG_SERVER_PING_REPLY));
    ASSERT_TRUE(server.command("send-hello"));
    // The ready message goes out once the handler exists, so waiting for it ensures that the next
    // message finds one. It also makes the look at made() below valid.
    ASSERT_TRUE(waitForFrame(server, MSG_CLIENT_READY));
    ASSERT_TRUE(server.command("send 16 00 address=2"));

    ASSERT_EQ(handlers.made().size(), 1u);
    RecordingMessageHandler& handler = *handlers.made()[0];
    ASSERT_TRUE(pumpUntil([&] { return !handler.taken().empty(); }));
    ASSERT_TRUE(closeOverBus(5));
    // Read after the close, so that a message delivered late would still be counted. The addresses
    // 1 and 2 tell the early message from the later one.
    const auto taken = handler.taken();
    ASSERT_EQ(taken.size(), 1u) << "neither the early message nor the hello reply reaches the handler";
    EXPECT_EQ(taken[0].deviceAddress, 2u);
}

// Builds a change event in which flags sets both switches and idByte fills the whole id, so
// checking one byte of the id is enough to recognise the event.
ServerConfigChangedEvent configChange(std::uint16_t connectionId, const wxString& name, std::uint8_t flags,
    std::uint8_t idByte, std::uint8_t authorized)
{
    ServerConfigChangedEvent change;
    change.connectionId = connectionId;
    change.serverName = name;
    change.skylaneAvailable = flags;
    change.skylaneEnabled = flags;
    change.skylaneId.fill(idByte);
    change.skylanePin.fill(0x99); // the connection keeps the PIN of the hello reply
    change.skylaneAuthorized = authorized;
    return change;
}

TEST_F(ConnectionHelloTest, aConfigChangeTakesNameAndSkylaneFieldsButTheHelloReplyKeepsThePin)
{
    // The server's reply names no server: its name field begins with NUL.
    FakeServerProcess server({ .hello = { "server-name=\\0ignored", "skylane-pin=01020304" }, .answerHello = false });
    ASSERT_NE(server.port(), 0);
    auto connection = connectTo(5, server.port());
    ASSERT_TRUE(waitForFrame(server, MSG_HELLO));

    // Sent while the hello reply is still held back, so the name set here is already in place when
    // the reply with its empty name arrives.
    Bus::post(BUS_SERVER_CONFIG_CHANGED, configChange(5, "Before hello", 1, 0x11, 2));
    ASSERT_TRUE(pumpUntil([&] { return bus.last(5).serverName == "Before hello"; }));
    EXPECT_EQ(bus.last(5).state, 1) << "a change posts the event again with the state unchanged";

    ASSERT_TRUE(server.command("send-hello"));
    ASSERT_TRUE(waitForState(5, 3));
    EXPECT_EQ(connection->serverName(), "Before hello") << "a name beginning with NUL leaves the name as it was";
    EXPECT_EQ(bus.last(5).skylanePin, (std::array<std::uint8_t, 4> { 1, 2, 3, 4 }));

    const std::size_t events = bus.connectionEvents.size();
    // The change for connection 6 is posted first. Once the one for 5 has produced its event, the
    // other has already had its turn, so a total of one new event means that it was ignored.
    Bus::post(BUS_SERVER_CONFIG_CHANGED, configChange(6, "Another server", 1, 0x22, 3));
    Bus::post(BUS_SERVER_CONFIG_CHANGED, configChange(5, "After", 0, 0x33, 9));
    ASSERT_TRUE(pumpUntil([&] { return bus.connectionEvents.size() == events + 1; }));
    drainEvents();
    ASSERT_EQ(bus.connectionEvents.size(), events + 1) << "only the change for this connection posts";
    const ConnectionEvent changed = bus.last(5);
    EXPECT_EQ(changed.serverName, "After");
    EXPECT_FALSE(changed.skylaneAvailable);
    EXPECT_FALSE(changed.skylaneEnabled);
    EXPECT_EQ(changed.skylaneId[0], 0x33);
    EXPECT_EQ(changed.skylaneAuthorized, 9);
    // The change carried 0x99 in each PIN byte, so 1, 2, 3, 4 can only come from the hello reply.
    EXPECT_EQ(changed.skylanePin, (std::array<std::uint8_t, 4> { 1, 2, 3, 4 }));
    EXPECT_EQ(changed.state, 3);

    ASSERT_TRUE(closeOverBus(5));
}

TEST_F(ConnectionHelloTest, anAcceptedSocketStartsWithoutConnectingAndStartsOnlyOnce)
{
    FakeServerProcess server;
    ASSERT_NE(server.port(), 0);
    const int fd = PeerSocket::connectToLoopback(static_cast<std::uint16_t>(server.port()));
    ASSERT_GE(fd, 0);
    // Given a connected descriptor, the transport is open from the beginning, unlike the one
    // connectTo() makes with -1.
    auto transport = std::make_unique<TCPTransport>(fd, &application, "127.0.0.1", server.port(), false);
    ASSERT_FALSE(transport->isClosed());
    auto connection = make(8, std::move(transport), "accepted");

    // Called directly instead of startConnectThread(), which is why no event with state 4 comes
    // first.
    connection->start();
    ASSERT_TRUE(waitForState(8, 3));
    EXPECT_EQ(bus.states(8), (States { 1, 3 })) << "from constructed straight to connected";
    // The second call must post no further event; draining the queue first gives a wrongly posted
    // one the chance to be recorded.
    connection->start();
    drainEvents();
    EXPECT_EQ(bus.states(8), (States { 1, 3 }));
    ASSERT_TRUE(waitForFrame(server, MSG_CLIENT_READY));
    EXPECT_EQ(countOf(server.frames(), MSG_HELLO), 1u);

    ASSERT_TRUE(closeOverBus(8));
}

TEST_F(ConnectionHelloTest, aTlsConnectionSaysHelloThroughTheTransport)
{
    // Declared before the server and the connection, so it is destroyed after them and the
    // certificate files stay in place while either is in use.
    TempDir dir;
    const TestPki pki(dir.path());
    // Has to be set before connectTo(), because the transport gets its configuration through the
    // application object and a CA file set after the handshake would come too late.
    application.set("/General/SSLCAFile", wxString::FromUTF8(pki.caFile.string()));
    FakeServerProcess server({ .certificate = pki.serverCert, .key = pki.serverKey });
    ASSERT_NE(server.port(), 0);

    auto connection = connectTo(9, server.port(), /*secure=*/true);
    ASSERT_TRUE(waitForState(9, 3));
    EXPECT_EQ(bus.states(9), (States { 4, 1, 3 }));
    EXPECT_TRUE(bus.last(9).secure);
    const auto hello = waitForFrame(server, MSG_HELLO);
    ASSERT_TRUE(hello);
    // Offset 128 is the first byte after the two 64-byte text fields, the same position and value
    // as in the hello over a plain stream.
    EXPECT_EQ(hello->payload[128], 5);
    ASSERT_TRUE(waitForFrame(server, MSG_CLIENT_READY));

    ASSERT_TRUE(closeOverBus(9));
    // The final bus event only tells that the client is done. This line comes from the server and
    // shows how the session ended as seen from its side.
    EXPECT_TRUE(server.waitForLine("SESSION 1 CLOSED clean")) << server.output();
}

TEST_F(ConnectionHelloTest, aBindRequestForAnotherConnectionIsPassedOnAndARepeatedOneMakesNothing)
{
    FakeServerProcess server;
    ASSERT_NE(server.port(), 0);
    auto connection = connectTo(5, server.port());
    ASSERT_TRUE(waitForState(5, 3));

    // Both requests are queued before the loop runs. The connection consumes the one with its own
    // id, so only the 6 travels on to the recorder, and the handler count stays at one.
    Bus::postInt(BUS_BIND_PROTOCOL_HANDLER, 6);
    Bus::postInt(BUS_BIND_PROTOCOL_HANDLER, 5);
    drainEvents();
    EXPECT_EQ(bus.bindRequests, std::vector<int> { 6 });
    EXPECT_EQ(handlers.made().size(), 1u);

    ASSERT_TRUE(closeOverBus(5));
}

TEST_F(ConnectionHelloTest, theDebugLevelGoesOutWithItsTextCutAtThirtyTwoBytesAndPadded)
{
    struct Row {
        std::string name;
        std::uint8_t level;
        std::string marker;
        // The expected wire form is written out for each row, separately from the marker, so the
        // test does not depend on the connection's own cutting and padding.
        Bytes text; // the 32 bytes after the level
    };
    // Exactly as long as the field, which is the edge between padding and cutting: no byte is left
    // for a NUL. The first row's 19 characters leave 13 NULs, and the 36 bytes of the third lose
    // their last four.
    const std::string exact(32, 'x');
    const std::vector<Row> rows {
        { .name = "short text, NUL-padded", .level = 1, .marker = "2024-05-01 10:00:00",
            .text = field("2024-05-01 10:00:00", 32) },
        { .name = "32 bytes, no NUL", .level = 0, .marker = exact, .text = field(exact, 32) },
        { .name = "longer, cut", .level = 1, .marker = exact + "tail", .text = field(exact, 32) },
        { .name = "empty", .level = 0, .marker = "", .text = Bytes(32, 0) },
    };

    FakeServerProcess server;
    ASSERT_NE(server.port(), 0);
    auto connection = connectTo(5, server.port());
    ASSERT_TRUE(waitForState(5, 3));
    // All requests are posted before any frame is awaited. Frame i is then compared with row i, so
    // the messages must also go out in the order of the requests.
    for (const Row& row : rows) {
        SetDebugLevelPayload request;
        request.level = row.level;
        request.marker = wxString::FromUTF8(row.marker);
        Bus::post(BUS_SET_CONNECTION_DEBUG_LEVEL, request);
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        const auto frame = waitForFrame(server, MSG_SET_DEBUG_LEVEL, i);
        ASSERT_TRUE(frame);
        // One byte for the level and 32 for the text, whatever the marker's length, the empty one
        // included.
        ASSERT_EQ(frame->payloadLength, 33u);
        EXPECT_EQ(frame->payload[0], rows[i].level);
        EXPECT_EQ(Bytes(frame->payload.begin() + 1, frame->payload.end()), rows[i].text);
    }

    ASSERT_TRUE(closeOverBus(5));
}

} // namespace
