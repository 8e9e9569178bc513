/*
 * Exercises a UDP-based transport over loopback: against a separate peer process that echoes what
 * it gets, against a socket that never answers, and against a second transport in this process.
 * The usual path is to bind an endpoint, hand its socket over as a channel, move the channel into
 * a transport and let connect() succeed before sending or reading. Payloads come from seeded
 * generators, so the reading end rebuilds the expected bytes from the seed alone. In the
 * transport's results 0 means the channel has ended and -1 means a refused or failed operation,
 * and the tests keep the two apart. Limits and time-outs are set before connect().
 */
#include <sys/socket.h>

#include <csignal>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Base58.h"
#include "ChildProcess.h"
#include "Connection.h"
#include "FakeApplication.h"
#include "LogCapture.h"
#include "Message.h"
#include "SkylaneChannel.h"
#include "SkylaneTransport.h"
#include "UdpEndpoint.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Shared by both ends in every test here, so the two transports of a pair produce the same text
// for it.
constexpr std::array<std::uint8_t, 16> kTransportPeerId { 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
    0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff };
// Bounds waits that normally end almost at once, so a passing test doesn't pay for its length.
constexpr auto kLimit = 20s;

// Encodes the id rather than spelling the text out, so the expected messages follow
// kTransportPeerId if it changes.
std::string peerIdText()
{
    return base58Encode(std::span<const std::uint8_t>(kTransportPeerId));
}

// The standard fixes the output sequence of std::mt19937, so the same count and seed give the same
// bytes anywhere. No distribution is used, because those may differ between libraries. Only the
// low eight bits of each number are kept.
Bytes patternBytes(std::size_t count, std::uint32_t seed)
{
    std::mt19937 generator(seed);
    Bytes bytes(count);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(generator());
    return bytes;
}

// Here size is the whole message, header included, and must be at least Message::kHeaderSize: the
// subtraction is unsigned and would wrap below that. A size equal to the header gives an empty
// payload. The seed marks both the device address and the payload, so two messages of equal size
// still differ.
std::unique_ptr<Message> makeMessage(std::size_t size, std::uint32_t seed)
{
    auto message = Message::create(MSG_DEVICE_EVENT, static_cast<std::uint32_t>(size - Message::kHeaderSize));
    message->setDeviceAddress(seed);
    const Bytes payload = patternBytes(size - Message::kHeaderSize, seed);
    std::copy(payload.begin(), payload.end(), message->payload().begin());
    return message;
}

// One of our transports inside a connection that is never started: the
// framing (sendMsg, readMsg) needs its owner, nothing more.
struct FramedTransport {
    FramedTransport(FakeApplication& application, std::unique_ptr<SkylaneChannel> channel)
    {
        auto owned = std::make_unique<SkylaneTransport>(&application, "127.0.0.1", 7575, false, std::move(channel));
        owned->connectTimeout = 5s;
        // Taken before the move, while owned still points at the transport. Moving a unique_ptr
        // doesn't move the object, so the pointer stays good for as long as the connection lives.
        transport = owned.get();
        connection = std::make_unique<Connection>(9, "", std::move(owned), nullptr, application);
    }
    SkylaneTransport* transport = nullptr; // owned by the connection
    std::unique_ptr<Connection> connection;
};

// Two of our transports on loopback, one waiting for the other; the waiting
// one's received queue holds at most waitingPackets.
class SkylanePair {
public:
    explicit SkylanePair(std::size_t waitingPackets = SkylaneChannel::kReceivedPackets)
    {
        // Both sockets exist before either transport, because the opening side has to be given the
        // waiting side's port. The waiting side gets port 0 for its peer: it is the one being
        // called.
        UdpEndpoint waitingSocket;
        UdpEndpoint openingSocket;
        const std::uint16_t waitingPort = waitingSocket.port();
        auto waitingChannel = waitingSocket.handOver(true, 0, kTransportPeerId);
        // The limit has to be in place before connect() lets packets arrive. The raw pointer kept
        // next stays usable after the channel has moved into the transport.
        waitingChannel->receivedPacketLimit = waitingPackets;
        waitingChannel_ = waitingChannel.get();
        waiting = std::make_unique<SkylaneTransport>(
            &application_, "127.0.0.1", 7575, false, std::move(waitingChannel));
        opening = std::make_unique<SkylaneTransport>(&application_, "127.0.0.1", 7575, false,
            openingSocket.handOver(false, waitingPort, kTransportPeerId));
    }

    // Both connected (true), or the failure texts are reported.
    [[nodiscard]] bool connect()
    {
        // connect() blocks until the handshake ends, so the two sides have to run at the same
        // time; called one after the other, the first would wait for a partner that hasn't
        // started.
        auto waited = std::async(std::launch::async, [this] { return waiting->connect(); });
        const wxString opened = opening->connect();
        // Also waits for the worker, so no other thread of this class is still inside connect()
        // when the function returns.
        const wxString waitedText = waited.get();
        // EXPECT rather than ASSERT, since ASSERT can only return from a void function. The caller
        // stops the test by asserting the returned bool.
        EXPECT_EQ(opened, "");
        EXPECT_EQ(waitedText, "");
        return opened.empty() && waitedText.empty();
    }

    // Packets the waiting side has received and not yet read.
    [[nodiscard]] std::size_t waitingReceived() const { return waitingChannel_->receivedCount(); }

    std::unique_ptr<SkylaneTransport> waiting;
    std::unique_ptr<SkylaneTransport> opening;

private:
    FakeApplication application_;
    SkylaneChannel* waitingChannel_ = nullptr; // owned by waiting
};

// ---------------------------------------------------------------------------
// Against the independent ENet peer.

struct PeerRow {
    // Also becomes the last part of the test's name, so it must be unique within the suite and
    // hold only letters, digits and underscores.
    const char* name;
    bool clientMode = false; // true: the peer opens the connection
    // Zero adds no drop argument, and the test then doesn't ask for a count of lost datagrams.
    unsigned dropEvery = 0; // the peer loses every Nth datagram that reaches it
    // In bytes with the header. Sizes above it are skipped, and it is itself sent as the last
    // message.
    std::size_t largest = 3 * 1024 * 1024;
};

// Rows print as their names.
void PrintTo(const PeerRow& row, std::ostream* out)
{
    *out << row.name;
}

// Runs each test once per PeerRow. The tests call connectToPeer() themselves, as its failures have
// to stop the test body.
class SkylanePeerTest : public ::testing::TestWithParam<PeerRow> {
protected:
    // Starts the peer and connects our transport to it; the peer echoes.
    void connectToPeer()
    {
        const PeerRow& row = GetParam();
        // Bound before the peer starts, because in client mode the port goes on the peer's command
        // line.
        UdpEndpoint socket;
        std::vector<std::string> arguments { QV_SKYLANE_PEER };
        if (row.clientMode) {
            arguments.insert(arguments.end(), { "connect", std::to_string(socket.port()) });
        } else {
            arguments.emplace_back("listen");
        }
        // The drop arguments follow the mode and its port, whichever mode was chosen.
        if (row.dropEvery != 0)
            arguments.insert(arguments.end(), { "drop", std::to_string(row.dropEvery) });
        peer_ = std::make_unique<ChildProcess>(arguments);
        // The peer reports its own port in both modes. It is needed before our channel can be
        // made, since handOver() takes it.
        const std::string peerPort = peer_->waitForLine("PORT ");
        // A failed ASSERT leaves only this helper, not the calling test. Callers therefore wrap
        // the call in ASSERT_NO_FATAL_FAILURE; without that they would go on with an empty
        // framed_.
        ASSERT_FALSE(peerPort.empty()) << peer_->output();
        framed_ = std::make_unique<FramedTransport>(application_,
            socket.handOver(
                row.clientMode, static_cast<std::uint16_t>(std::stoi(peerPort)), kTransportPeerId));
        // Our side being connected doesn't prove that the peer has seen it too, so its own
        // CONNECTED is awaited before a test gives it commands.
        ASSERT_EQ(framed_->transport->connect(), "");
        ASSERT_TRUE(peer_->waitForOutput("CONNECTED")) << peer_->output();
    }

    SkylaneTransport& transport() { return *framed_->transport; }

    // Members are destroyed in reverse order: the transport goes first, while the peer process
    // still exists, and the application they refer to goes last.
    FakeApplication application_;
    std::unique_ptr<ChildProcess> peer_;
    std::unique_ptr<FramedTransport> framed_;
};

TEST_P(SkylanePeerTest, framedMessagesComeBackByteExactAndInOrder)
{
    ASSERT_NO_FATAL_FAILURE(connectToPeer());
    // Starts with a bare header, steps across 900 one byte at a time, and goes past 65535, the
    // largest value a 16-bit length can hold.
    std::vector<std::size_t> sizes { Message::kHeaderSize, 40, 899, 900, 901, 4096, 65536 + 7, 1024 * 1024 };
    sizes.push_back(GetParam().largest);
    std::vector<std::unique_ptr<Message>> sent;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        // With largest at 256 KiB the 1 MiB entry is skipped, leaving eight messages; the rows
        // with the default of 3 MiB send all nine.
        if (sizes[i] > GetParam().largest)
            continue;
        // Everything is sent before the first read, so several echoes are under way together and a
        // swap would show. The seed i + 1 makes each message's contents its own.
        sent.push_back(makeMessage(sizes[i], static_cast<std::uint32_t>(i + 1)));
        ASSERT_TRUE(transport().sendMsg(*sent.back(), false));
    }
    for (const auto& message : sent) {
        SCOPED_TRACE(message->size());
        const std::unique_ptr<Message> back = transport().readMsg();
        ASSERT_TRUE(back);
        ASSERT_EQ(back->size(), message->size());
        // This form of std::equal takes the second range's length on trust, so the size has to be
        // asserted first.
        EXPECT_TRUE(std::equal(back->bytes().begin(), back->bytes().end(), message->bytes().begin()));
    }
    if (GetParam().dropEvery != 0) {
        // The lossy rows did lose datagrams, which ENet sent again.
        peer_->writeInput("dropped\n");
        // The count is asked for only after all echoes have been read, so it covers the whole
        // exchange.
        const std::string dropped = peer_->waitForLine("DROPPED ");
        ASSERT_FALSE(dropped.empty());
        EXPECT_GT(std::stoul(dropped), 0u);
    }
}

TEST_P(SkylanePeerTest, peerDisconnectEndsTheReadWithZero)
{
    ASSERT_NO_FATAL_FAILURE(connectToPeer());
    // The read may already be blocked when the disconnect arrives or may begin after it; both
    // orders have to give 0.
    auto reader = std::async(std::launch::async, [this] {
        std::uint8_t byte = 0;
        return transport().recv(&byte, 1);
    });
    peer_->writeInput("disconnect\n");
    // Checked before get(), which has no time limit of its own.
    ASSERT_EQ(reader.wait_for(kLimit), std::future_status::ready);
    EXPECT_EQ(reader.get(), 0);
    // Nothing can be sent once the peer has gone.
    const std::uint8_t byte = 1;
    EXPECT_EQ(transport().send(&byte, 1, false), 0);
}

TEST_P(SkylanePeerTest, closeTellsThePeerAndJoinsTheServiceThread)
{
    ASSERT_NO_FATAL_FAILURE(connectToPeer());
    EXPECT_TRUE(transport().serviceThreadRunning());
    // No wait follows: by the time close() returns, the service thread must already have ended.
    transport().close();
    EXPECT_FALSE(transport().serviceThreadRunning());
    // The disconnect still has to travel to another process and be printed there, so this one is
    // waited for.
    EXPECT_TRUE(peer_->waitForOutput("DISCONNECTED")) << peer_->output();
    // No ENet call reaches the destroyed host.
    const std::uint8_t byte = 1;
    // A closed transport answers like one whose peer has left, with 0 and not -1.
    EXPECT_EQ(transport().send(&byte, 1, false), 0);
    std::uint8_t buffer[4];
    EXPECT_EQ(transport().recv(buffer, sizeof buffer), 0);
}

// A peer that dies without a word: ENet's time-out (unanswered
// retransmissions; shortened here from ENet's several seconds) ends the
// channel, and the reader sees its end.
TEST(SkylaneSilencedPeerTest, peerThatFallsSilentEndsTheReadAfterEnetsTimeOut)
{
    FakeApplication application;
    ChildProcess peer({ QV_SKYLANE_PEER, "listen" });
    const std::string peerPort = peer.waitForLine("PORT ");
    ASSERT_FALSE(peerPort.empty()) << peer.output();
    UdpEndpoint socket;
    SkylaneTransport transport(&application, "127.0.0.1", 7575, false,
        socket.handOver(false, static_cast<std::uint16_t>(std::stoi(peerPort)), kTransportPeerId));
    // Set before connect(), as the test's other settings are, so that it holds for the connection
    // from its start.
    transport.peerTimeout = 1s;
    ASSERT_EQ(transport.connect(), "");
    auto reader = std::async(std::launch::async, [&transport] {
        std::uint8_t byte = 0;
        return transport.recv(&byte, 1);
    });
    peer.sendSignal(SIGSTOP); // alive but silent: its socket stays, nothing answers
    // Longer than kLimit, because ENet judges silence by unanswered retransmissions whose spacing
    // grows, so the end may come well after peerTimeout.
    ASSERT_EQ(reader.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(reader.get(), 0);
    // SIGKILL ends even a stopped process; a signal such as SIGTERM would stay pending until the
    // process was continued.
    peer.sendSignal(SIGKILL);
}

// Checks that unacknowledged data is bounded: writes succeed up to outgoingByteLimit, then fail
// for good, and the error is logged a single time.
TEST(SkylaneSilencedPeerTest, writesToAPeerThatTakesNothingFailOnceTheBoundIsReached)
{
    constexpr std::size_t kBound = 256 * 1024;
    constexpr std::uint32_t kSize = 1024;
    LogCapture log;
    FakeApplication application;
    ChildProcess peer({ QV_SKYLANE_PEER, "listen" });
    const std::string peerPort = peer.waitForLine("PORT ");
    ASSERT_FALSE(peerPort.empty()) << peer.output();
    UdpEndpoint socket;
    auto channel = socket.handOver(false, static_cast<std::uint16_t>(std::stoi(peerPort)), kTransportPeerId);
    // Has to be set while the channel is still at hand; the next line moves it into the transport.
    channel->outgoingByteLimit = kBound;
    SkylaneTransport transport(&application, "127.0.0.1", 7575, false, std::move(channel));
    ASSERT_EQ(transport.connect(), "");
    // Stopped only after connect(), since the handshake needs the peer's answers.
    peer.sendSignal(SIGSTOP); // alive but deaf: nothing it is sent is acknowledged

    const Bytes packet(kSize, 0x42);
    std::size_t written = 0;
    std::int32_t result = 0;
    // With 1024-byte packets the bound of 262144 is reached after 256 writes. The checks allow one
    // packet either way, 255 to 257. The ASSERT inside the loop also ends it if writes were never
    // refused.
    while ((result = transport.send(packet.data(), kSize, false)) > 0) {
        written += static_cast<std::size_t>(result);
        ASSERT_LE(written, kBound + kSize) << "ENet holds more than the bound";
    }
    // The channel is still open, so the refusal has to be -1; 0 would tell the caller that the
    // peer had left.
    EXPECT_EQ(result, -1);
    EXPECT_GE(written, kBound - kSize) << "refused before the bound";
    EXPECT_EQ(transport.send(packet.data(), kSize, false), -1) << "a later write went through: the stream has a gap";
    const std::vector<std::string> errors = log.messages(wxLOG_Error);
    // Two writes have been refused by now, yet one message is expected: the second refusal must
    // not log again.
    EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                  [](const std::string& text) { return text.find("has not taken") != std::string::npos; }),
        1);
    peer.sendSignal(SIGKILL);
}

// Crosses who opens the connection with whether datagrams are lost. The lambda puts the row's name
// in the test's name, which then ends in /weConnect, for example, and not in an index.
INSTANTIATE_TEST_SUITE_P(Modes, SkylanePeerTest,
    ::testing::Values(PeerRow { .name = "peerConnects", .clientMode = true },
        PeerRow { .name = "weConnect", .clientMode = false },
        PeerRow { .name = "peerConnectsLosingDatagrams", .clientMode = true, .dropEvery = 7, .largest = 256 * 1024 },
        PeerRow { .name = "weConnectLosingDatagrams", .clientMode = false, .dropEvery = 7, .largest = 256 * 1024 }),
    [](const ::testing::TestParamInfo<PeerRow>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A peer that never answers.

struct SilentRow {
    const char* name;
    bool clientMode = false;
    // A format string with one %s, which the test fills with the peer id's text.
    const char* text = "";
};

// Rows print as their names.
void PrintTo(const SilentRow& row, std::ostream* out)
{
    *out << row.name;
}

// Needs no shared state; it exists to give the tests their SilentRow.
class SkylaneSilentPeerTest : public ::testing::TestWithParam<SilentRow> { };

// A failed connect() must clean up after itself: thread, host and socket have to be gone without a
// call to close().
TEST_P(SkylaneSilentPeerTest, timesOutAndLeavesNoHostOrSocket)
{
    const SilentRow& row = GetParam();
    // Keeping the port bound matters: a datagram to a port without a socket can be answered with
    // an ICMP error, which would end the attempt otherwise than by time-out.
    UdpEndpoint silent; // bound, never read
    FakeApplication application;
    // Counted after the silent socket is opened, so that socket is in both counts and cancels out.
    const std::size_t before = UdpEndpoint::openDescriptors();
    {
        // The inner scope makes the transport's destructor run before the last count.
        UdpEndpoint socket;
        SkylaneTransport transport(&application, "127.0.0.1", 7575, false,
            socket.handOver(row.clientMode, silent.port(), kTransportPeerId));
        transport.connectTimeout = 300ms;
        const wxString failure = transport.connect();
        EXPECT_EQ(failure.ToStdString(), wxString::Format(row.text, peerIdText()).ToStdString());
        EXPECT_FALSE(transport.serviceThreadRunning());
        // A second connect has nothing left to connect on.
        EXPECT_EQ(transport.connect().ToStdString(),
            "Connection to Skylane peer " + peerIdText() + " has no socket to connect on");
        // The host and the handed-over socket are gone already.
        EXPECT_EQ(UdpEndpoint::openDescriptors(), before + 1); // the transport's wake-up descriptor
    }
    // The wake-up descriptor outlives a failed connect() and goes only with the transport, hence
    // one descriptor fewer than inside the scope.
    EXPECT_EQ(UdpEndpoint::openDescriptors(), before);
}

// The two rows differ in the side that should open the connection. With clientMode true ours waits
// to be called, and the text has to name that mode.
INSTANTIATE_TEST_SUITE_P(Modes, SkylaneSilentPeerTest,
    ::testing::Values(SilentRow { .name = "clientMode",
                          .clientMode = true,
                          .text = "(Client Mode) Connection to Skylane peer %s timed out" },
        SilentRow { .name = "serverMode",
            .clientMode = false,
            .text = "(Server Mode) Connection to Skylane peer %s timed out" }),
    [](const ::testing::TestParamInfo<SilentRow>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Two of our transports.

struct PacketRuleRow {
    const char* name;
    // The length asked for in each successive recv().
    std::vector<std::uint32_t> reads;
    // What those calls must return. It needs an entry for each read, because the test indexes both
    // vectors with the same counter.
    std::vector<std::int32_t> results;
};

// Rows print as their names.
void PrintTo(const PacketRuleRow& row, std::ostream* out)
{
    *out << row.name;
}

class SkylanePacketRuleTest : public ::testing::TestWithParam<PacketRuleRow> { };

// A packet is read whole, or as a first part and exactly the rest; any
// other read fails and drops it, and the next packet reads normally.
TEST_P(SkylanePacketRuleTest, readsFollowTheExactOrSplitRule)
{
    const PacketRuleRow& row = GetParam();
    SkylanePair pair;
    ASSERT_TRUE(pair.connect());
    const Bytes packet = patternBytes(37, 5);
    const Bytes marker { 0xA5, 0x5A, 0x01 };
    // Both packets are sent before the first read, so a read that wrongly ran on into the next
    // packet would find bytes there to take.
    ASSERT_EQ(pair.opening->send(packet.data(), 37, false), 37);
    ASSERT_EQ(pair.opening->send(marker.data(), 3, false), 3);

    Bytes read(64, 0);
    std::size_t offset = 0;
    for (std::size_t i = 0; i < row.reads.size(); ++i) {
        SCOPED_TRACE(i);
        // A part is stored behind the previous one. The 64 bytes are enough for the rows below:
        // the largest request is 40 at offset 0, and 5 + 32 ends at 37.
        const std::int32_t got = pair.waiting->recv(read.data() + offset, row.reads[i]);
        ASSERT_EQ(got, row.results[i]);
        if (got > 0)
            offset += static_cast<std::size_t>(got);
    }
    // Compares only what successful reads delivered. After a first read that fails, offset is 0
    // and the marker check below does the work.
    EXPECT_TRUE(std::equal(read.begin(), read.begin() + static_cast<std::ptrdiff_t>(offset), packet.begin()));

    Bytes next(3, 0);
    // After 5 bytes and a refused read of 10, the remaining 32 must be gone; had they been kept,
    // this read would meet them and not the marker.
    ASSERT_EQ(pair.waiting->recv(next.data(), 3), 3);
    EXPECT_EQ(next, marker);
}

// After 5 of 37 bytes exactly 32 remain, so 32 is accepted and 10 refused, though more than 10 are
// there. A read of 40 fails too and doesn't return a short count of 37.
INSTANTIATE_TEST_SUITE_P(Rows, SkylanePacketRuleTest,
    ::testing::Values(PacketRuleRow { .name = "wholePacket", .reads = { 37 }, .results = { 37 } },
        PacketRuleRow { .name = "fiveThenTheRest", .reads = { 5, 32 }, .results = { 5, 32 } },
        PacketRuleRow { .name = "fiveThenTen", .reads = { 5, 10 }, .results = { 5, -1 } },
        PacketRuleRow { .name = "longerRead", .reads = { 40 }, .results = { -1 } }),
    [](const ::testing::TestParamInfo<PacketRuleRow>& info) { return std::string(info.param.name); });

// ENet refuses a packet beyond its packet limit (32 MiB by default); the
// write fails and the channel carries on.
TEST(SkylaneTransportTest, writeBeyondThePacketLimitFailsAndTheChannelGoesOn)
{
    SkylanePair pair;
    ASSERT_TRUE(pair.connect());
    // 33554433 bytes, one more than the limit, so the boundary itself is tested.
    const Bytes huge((32u << 20) + 1, 0x5A);
    EXPECT_EQ(pair.opening->send(huge.data(), static_cast<std::uint32_t>(huge.size()), false), -1);
    const Bytes small { 1, 2, 3 };
    // Unlike the refusal at outgoingByteLimit, which is final, this one leaves the channel usable.
    ASSERT_EQ(pair.opening->send(small.data(), 3, false), 3);
    Bytes read(3, 0);
    ASSERT_EQ(pair.waiting->recv(read.data(), 3), 3);
    EXPECT_EQ(read, small);
}

// The sender queues 300 packets for a queue that holds 8. The surplus has to wait and arrive later
// in order, neither dropped nor stored beyond the limit.
TEST(SkylaneTransportTest, aReaderThatFallsBehindHoldsTheSenderBackAndLosesNothing)
{
    constexpr std::size_t kQueued = 8;
    constexpr int kPackets = 300;
    constexpr std::uint32_t kSize = 1000;
    SkylanePair pair(kQueued);
    ASSERT_TRUE(pair.connect());
    // ENet takes every write at once; the reader has not read a thing.
    for (int i = 0; i < kPackets; ++i) {
        const Bytes packet = patternBytes(kSize, static_cast<std::uint32_t>(i));
        ASSERT_EQ(pair.opening->send(packet.data(), kSize, false), static_cast<std::int32_t>(kSize));
    }
    // Gives the queue time to fill before reading starts. Reaching the deadline isn't a failure in
    // itself; the loop below does the checking.
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (pair.waitingReceived() < kQueued && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    for (int i = 0; i < kPackets; ++i) {
        SCOPED_TRACE(i);
        // Reading makes room that the service thread may refill at any moment, so the limit is
        // checked again before each read.
        ASSERT_LE(pair.waitingReceived(), kQueued);
        Bytes read(kSize, 0);
        ASSERT_EQ(pair.waiting->recv(read.data(), kSize), static_cast<std::int32_t>(kSize));
        // Packet i was made from seed i, so a lost, repeated or swapped packet fails at the first
        // wrong position.
        ASSERT_EQ(read, patternBytes(kSize, static_cast<std::uint32_t>(i)));
    }
}

TEST(SkylaneTransportTest, getPeerNameNeedsRoomForAWholeAddress)
{
    FakeApplication application;
    UdpEndpoint socket;
    SkylaneTransport transport(
        &application, "127.0.0.1", 7575, false, socket.handOver(false, 4242, kTransportPeerId));
    sockaddr_storage address {};
    // 16 bytes would hold an IPv4 address, yet the call must fail: it asks for room for a whole
    // sockaddr_storage.
    socklen_t length = 16;
    EXPECT_EQ(transport.getPeerName(reinterpret_cast<sockaddr*>(&address), &length), -1);
    // The length is passed in as the room available and comes back as the size written, so it is
    // set again after the failed call.
    length = sizeof address;
    ASSERT_EQ(transport.getPeerName(reinterpret_cast<sockaddr*>(&address), &length), 0);
    EXPECT_EQ(length, 128u);
    EXPECT_EQ(Transport::formatPeerAddress(transport), "127.0.0.1");
    EXPECT_EQ(transport.getName(), "SkylaneTransport");
    // A transport on which connect() was never called counts as closed.
    EXPECT_TRUE(transport.isClosed());
}

TEST(SkylaneTransportTest, closeFromAnotherThreadWakesABlockedReader)
{
    SkylanePair pair;
    ASSERT_TRUE(pair.connect());
    auto reader = std::async(std::launch::async, [&pair] {
        std::uint8_t byte = 0;
        return pair.waiting->recv(&byte, 1);
    });
    // Nothing makes sure that the reader is already blocked. If close() comes first, the later
    // recv() must return 0 just the same.
    std::thread closer([&pair] { pair.waiting->close(); });
    closer.join();
    ASSERT_EQ(reader.wait_for(kLimit), std::future_status::ready);
    EXPECT_EQ(reader.get(), 0);
    EXPECT_FALSE(pair.waiting->serviceThreadRunning());
}

// Our close sends ENet's disconnect, so the other side ends at once rather
// than after ENet's time-out, whichever side closes.
TEST(SkylaneTransportTest, closeOnEitherSideEndsTheOthersRead)
{
    // Each round builds a fresh pair, as the previous one has been closed.
    for (const bool waitingCloses : { true, false }) {
        SCOPED_TRACE(waitingCloses);
        SkylanePair pair;
        ASSERT_TRUE(pair.connect());
        SkylaneTransport& closing = waitingCloses ? *pair.waiting : *pair.opening;
        SkylaneTransport& other = waitingCloses ? *pair.opening : *pair.waiting;
        auto reader = std::async(std::launch::async, [&other] {
            std::uint8_t byte = 0;
            return other.recv(&byte, 1);
        });
        closing.close();
        ASSERT_EQ(reader.wait_for(kLimit), std::future_status::ready);
        EXPECT_EQ(reader.get(), 0);
    }
}

TEST(SkylaneTransportTest, plainConnectionWarnsOnceThatItIsNotEncrypted)
{
    LogCapture log;
    SkylanePair pair;
    ASSERT_TRUE(pair.connect());
    const std::string warning = "Skylane connection to " + peerIdText() + " is not encrypted (no SSLCAFile set)";
    const std::vector<std::string> warnings = log.messages(wxLOG_Warning);
    // The whole text is compared. Both transports carry the same peer id, so their warnings are
    // identical and the count of 2 stands for one from each.
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(), warning), 2); // one per transport
}

TEST(SkylaneTransportTest, closedTransportsLeaveNoDescriptorBehind)
{
    const std::size_t before = UdpEndpoint::openDescriptors();
    {
        SkylanePair pair;
        ASSERT_TRUE(pair.connect());
        pair.waiting->close();
        pair.opening->close();
    }
    // Counted after the pair is destroyed, not right after close(), because a transport keeps its
    // wake-up descriptor until its destructor.
    EXPECT_EQ(UdpEndpoint::openDescriptors(), before);
}

// A writer and a reader on each side at once, many rounds: the host lock
// and the received queue under the sanitizers.
TEST(SkylaneTransportTest, concurrentWritersAndReadersKeepEveryPacketInOrder)
{
    SkylanePair pair;
    ASSERT_TRUE(pair.connect());
    constexpr int kRounds = 2000;
    // Spreads the sizes over 1 to 3000 bytes: rounds 0 to 4 give 1, 998, 1995, 2992 and 989.
    // Writer and reader both compute them, so no length has to be sent; the reader's 4096-byte
    // buffer must stay above the maximum.
    const auto sizeOf = [](int round) { return static_cast<std::uint32_t>(1 + (round * 997) % 3000); };
    const auto write = [&sizeOf](SkylaneTransport& transport, std::uint32_t seed) {
        for (int round = 0; round < kRounds; ++round) {
            const Bytes bytes = patternBytes(sizeOf(round), seed + static_cast<std::uint32_t>(round));
            if (transport.send(bytes.data(), static_cast<std::uint32_t>(bytes.size()), false)
                != static_cast<std::int32_t>(bytes.size()))
                return false;
        }
        return true;
    };
    // Returns the first round that went wrong, or kRounds when none did, so a failure shows where
    // the stream broke.
    const auto read = [&sizeOf](SkylaneTransport& transport, std::uint32_t seed) {
        Bytes buffer(4096);
        for (int round = 0; round < kRounds; ++round) {
            const std::uint32_t size = sizeOf(round);
            if (transport.recv(buffer.data(), size) != static_cast<std::int32_t>(size))
                return round;
            const Bytes expected = patternBytes(size, seed + static_cast<std::uint32_t>(round));
            if (!std::equal(expected.begin(), expected.end(), buffer.begin()))
                return round;
        }
        return kRounds;
    };
    // Seeds run from 1000 to 2999 one way and from 9000 to 10999 the other. They don't overlap, so
    // a packet delivered in the wrong direction is noticed.
    auto forwardWriter = std::async(std::launch::async, [&] { return write(*pair.opening, 1000); });
    auto backWriter = std::async(std::launch::async, [&] { return write(*pair.waiting, 9000); });
    auto forwardReader = std::async(std::launch::async, [&] { return read(*pair.waiting, 1000); });
    auto backReader = std::async(std::launch::async, [&] { return read(*pair.opening, 9000); });
    for (auto* future : { &forwardReader, &backReader }) {
        // Both transports must be closed before FAIL returns: the destructor of a future from
        // std::async waits for its task, so a reader still blocked in recv() would hang the test
        // there.
        if (future->wait_for(60s) != std::future_status::ready) {
            // Unblock whatever still waits, then fail.
            pair.waiting->close();
            pair.opening->close();
            FAIL() << "the readers did not finish in time";
        }
    }
    EXPECT_TRUE(forwardWriter.get());
    EXPECT_TRUE(backWriter.get());
    EXPECT_EQ(forwardReader.get(), kRounds);
    EXPECT_EQ(backReader.get(), kRounds);
}

} // namespace
