#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Base58.h"
#include "ChildProcess.h"
#include "ConnectionEvent.h"
#include "ConnectionFixture.h"
#include "FakeServerProcess.h"
#include "Message.h"
#include "MessageType.h"
#include "SkylaneChannel.h"
#include "SkylaneTransport.h"
#include "TempDir.h"
#include "TestPki.h"
#include "Transport.h"
#include "UdpEndpoint.h"

namespace {

using namespace std::chrono_literals;
using States = std::vector<std::int32_t>;

// Given to every handed-over socket. Only the time-out test looks for it again, as Base58 text in
// the log.
constexpr std::array<std::uint8_t, 16> kPeerId { 0xde, 0xad, 0xbe, 0xef, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 };

// A whole connection over the channel: the connection connects the
// transport on its connect thread before it starts, then says hello and
// runs as over TCP. The server is the connection tests' stand-in on TCP,
// reached through the independent ENet peer, which relays each framed
// message as one packet.
class SkylaneConnectionTest : public ConnectionFixture {
protected:
    // The ENet peer relaying to the server; our transport opens the ENet
    // connection to it.
    std::unique_ptr<SkylaneTransport> transportThroughBridge(const FakeServerProcess& server)
    {
        // The server has to be running already, since its port goes on the command line.
        bridge_ = std::make_unique<ChildProcess>(
            std::vector<std::string> { QV_SKYLANE_PEER, "listen", "bridge", std::to_string(server.port()) });
        // The peer chooses its own UDP port and prints it after this prefix. Empty means that no
        // such line came, and the caller's assertion then ends the test.
        const std::string peerPort = bridge_->waitForLine("PORT ");
        if (peerPort.empty())
            return nullptr;
        // This endpoint ends with the function while the transport lives on, so the socket has to
        // travel in what handOver returns.
        UdpEndpoint socket;
        return std::make_unique<SkylaneTransport>(&application, "127.0.0.1", server.port(), false,
            socket.handOver(false, static_cast<std::uint16_t>(std::stoi(peerPort)), kPeerId));
    }

    // A member, so that the peer process outlives the helper and the test can still read its
    // output after the close.
    std::unique_ptr<ChildProcess> bridge_;
};

TEST_F(SkylaneConnectionTest, connectionConnectsBeforeItStartsAndRunsOverTheChannel)
{
    // It shows large payloads too, so the test can compare them.
    FakeServerProcess server(FakeServerProcess::Options { .extraArguments = { "--max-shown", "400000" } });
    ASSERT_NE(server.port(), 0) << "the stand-in server did not start; is python3-lz4 installed?";
    auto transport = transportThroughBridge(server);
    ASSERT_TRUE(transport);
    // The transport is handed over unconnected; the connection's own thread connects it.
    ASSERT_TRUE(transport->isClosed());
    auto connection = make(5, std::move(transport), "skylane");
    connection->startConnectThread();

    ASSERT_TRUE(waitForState(5, ConnectionEvent::kStateConnected | ConnectionEvent::kStateHelloHandled));
    // The full sequence is compared, so a state that is missing, repeated or out of order fails as
    // well.
    EXPECT_EQ(bus.states(5), (States { 4, 1, 3 }));
    ASSERT_TRUE(waitForFrame(server, MSG_HELLO));
    EXPECT_EQ(server.frames().front().type, MSG_HELLO);
    const ConnectionEvent ready = bus.last(5);
    EXPECT_EQ(ready.serverSerial, "STANDIN-0001");
    EXPECT_EQ(Transport::formatPeerAddress(connection->transport()), "127.0.0.1");

    // The server's messages reach the handler, compressed or not.
    const auto made = handlers.made();
    // Stops the test here if there is no handler, as made[0] is used below.
    ASSERT_EQ(made.size(), 1u);
    ASSERT_TRUE(server.command("send 16 0102 address=77"));
    const std::string large(2 * 64 * 1024, 'a'); // hex of 64 KiB of 0xaa, which LZ4 shrinks
    ASSERT_TRUE(server.command("send 16 " + large + " address=78 compress"));
    // The two messages must also arrive in the order they were sent, 77 before 78, though only the
    // second is compressed.
    ASSERT_TRUE(pumpUntil([&] { return made[0]->taken().size() >= 2; }));
    EXPECT_EQ(made[0]->taken()[0].deviceAddress, 77u);
    EXPECT_EQ(made[0]->taken()[1].deviceAddress, 78u);

    // A large message of the client's arrives whole.
    auto message = Message::create(MSG_DEVICE_EVENT, 300 * 1024);
    // 307200 bytes, under the 400000 the server was told to show. Because 7 is odd, the pattern
    // repeats only every 256 bytes, so a piece that is lost or shifted shows up unless it is a
    // multiple of 256.
    for (std::size_t i = 0; i < message->payload().size(); ++i)
        message->payload()[i] = static_cast<std::uint8_t>(i * 7);
    // Copied before queueing, because the message is moved away and cannot be read afterwards.
    const std::vector<std::uint8_t> sent(message->payload().begin(), message->payload().end());
    connection->queueMessage(std::move(message));
    const auto received = waitForFrame(server, MSG_DEVICE_EVENT);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->payload, sent);

    ASSERT_TRUE(closeOverBus(5));
    EXPECT_FALSE(connection->threadsRunning());
    EXPECT_TRUE(bridge_->waitForOutput("DISCONNECTED")) << bridge_->output();
}

// The same over TLS: the OpenSSL server over ENet ends the TLS connection
// and relays the plain stream to the stand-in server.
TEST_F(SkylaneConnectionTest, tlsConnectionRunsOverTheChannelToTheServer)
{
    // Declared before the key files and processes that use it, so it is destroyed after them.
    TempDir dir;
    const TestPki pki(dir.path());
    application.set("/General/SSLCAFile", wxString::FromUTF8(pki.caFile.string()));
    FakeServerProcess server(FakeServerProcess::Options { .extraArguments = { "--max-shown", "400000" } });
    ASSERT_NE(server.port(), 0) << "the stand-in server did not start; is python3-lz4 installed?";
    ChildProcess tlsServer({ "/usr/bin/python3", QV_SKYLANE_TLS_PEER_SCRIPT, "--listen", "--cert",
        pki.serverCert.string(), "--key", pki.serverKey.string(), "--bridge", std::to_string(server.port()) });
    const std::string peerPort = tlsServer.waitForLine("PORT ");
    ASSERT_FALSE(peerPort.empty()) << tlsServer.output();
    UdpEndpoint socket;
    // The true switches TLS on. The server's port is passed as the connection's address, while the
    // packets go to peerPort.
    auto transport = std::make_unique<SkylaneTransport>(&application, "127.0.0.1", server.port(), true,
        socket.handOver(false, static_cast<std::uint16_t>(std::stoi(peerPort)), kPeerId));
    auto connection = make(7, std::move(transport), "skylane");
    connection->startConnectThread();

    ASSERT_TRUE(waitForState(7, ConnectionEvent::kStateConnected | ConnectionEvent::kStateHelloHandled))
        << tlsServer.output();
    ASSERT_TRUE(waitForFrame(server, MSG_HELLO));
    EXPECT_EQ(bus.last(7).serverSerial, "STANDIN-0001");
    EXPECT_TRUE(tlsServer.waitForOutput("HANDSHAKE OK"));

    // Both ways, a message larger than a record among them.
    const auto made = handlers.made();
    ASSERT_EQ(made.size(), 1u);
    ASSERT_TRUE(server.command("send 16 0102 address=91"));
    ASSERT_TRUE(pumpUntil([&] { return !made[0]->taken().empty(); }));
    EXPECT_EQ(made[0]->taken()[0].deviceAddress, 91u);
    // 102400 bytes, and a TLS record carries at most 16384 bytes of plain text, so this needs at
    // least seven records that must be joined again in order.
    auto message = Message::create(MSG_DEVICE_EVENT, 100 * 1024);
    for (std::size_t i = 0; i < message->payload().size(); ++i)
        message->payload()[i] = static_cast<std::uint8_t>(i * 13);
    const std::vector<std::uint8_t> sent(message->payload().begin(), message->payload().end());
    connection->queueMessage(std::move(message));
    const auto received = waitForFrame(server, MSG_DEVICE_EVENT);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->payload, sent);

    ASSERT_TRUE(closeOverBus(7));
    EXPECT_FALSE(connection->threadsRunning());
    // The peer must see the TLS stream closed in an orderly way, not just cut off.
    EXPECT_TRUE(tlsServer.waitForOutput("ENDED CLEANLY")) << tlsServer.output();
}

// A TLS failure ends the connection at once with the handshake's text.
TEST_F(SkylaneConnectionTest, tlsFailureClosesTheConnectionWithTheHandshakeText)
{
    TempDir dir;
    const TestPki pki(dir.path());
    // The client trusts a CA that did not issue the server's certificate, so verification fails
    // although the peer itself works normally.
    application.set("/General/SSLCAFile", wxString::FromUTF8(pki.otherCaFile.string()));
    ChildProcess tlsServer({ "/usr/bin/python3", QV_SKYLANE_TLS_PEER_SCRIPT, "--listen", "--cert",
        pki.serverCert.string(), "--key", pki.serverKey.string() });
    const std::string peerPort = tlsServer.waitForLine("PORT ");
    ASSERT_FALSE(peerPort.empty()) << tlsServer.output();
    UdpEndpoint socket;
    auto transport = std::make_unique<SkylaneTransport>(&application, "127.0.0.1", 7575, true,
        socket.handOver(false, static_cast<std::uint16_t>(std::stoi(peerPort)), kPeerId));
    auto connection = make(8, std::move(transport), "skylane");
    connection->startConnectThread();

    ASSERT_TRUE(waitForState(8, ConnectionEvent::kStateClosed));
    EXPECT_TRUE(bus.last(8).error);
    EXPECT_TRUE(log.contains("Skylane SSL Error -0x2700 during SSL handshake when connecting"));
    EXPECT_TRUE(tlsServer.waitForOutput("DISCONNECTED")) << tlsServer.output();
    EXPECT_FALSE(connection->threadsRunning());
}

// Covers a peer that stays silent: the connection must close with an error and its threads must
// end, with nothing received from the network to set that off.
TEST_F(SkylaneConnectionTest, failedChannelClosesTheConnectionWithTheTimeOutText)
{
    // The port is bound on purpose: packets to an unbound port could be answered with an ICMP
    // error, which would fail the connection in a different way from a time-out.
    UdpEndpoint silent; // bound, never answers
    UdpEndpoint socket;
    auto transport = std::make_unique<SkylaneTransport>(
        &application, "127.0.0.1", 7575, false, socket.handOver(false, silent.port(), kPeerId));
    // Set before the transport is moved into the connection: after that this pointer is empty, and
    // the connect thread may already be using the value.
    transport->connectTimeout = 200ms;
    auto connection = make(6, std::move(transport), "skylane");
    connection->startConnectThread();

    ASSERT_TRUE(waitForState(6, ConnectionEvent::kStateClosed));
    EXPECT_TRUE(bus.last(6).error);
    // The expected text is built from kPeerId, so it also checks that the id given to handOver is
    // the one the message names.
    const std::string text = "(Server Mode) Connection to Skylane peer "
        + base58Encode(std::span<const std::uint8_t>(kPeerId)) + " timed out";
    EXPECT_TRUE(log.contains(text));
    EXPECT_FALSE(connection->threadsRunning());
}

} // namespace
