/*
 * Checks how a transport turns messages into frames and back: an 8-byte prefix with the compressed
 * and the uncompressed size, then the body, raw or as an LZ4 block. Sending tests call sendMsg and
 * compare what the peer socket reads or which writes were recorded; receiving tests let the peer
 * write bytes and call readMsg. Each rig joins a connection to such a peer, and faults, chunk
 * limits and flags are set on it before the call under test. Failures are judged by the return
 * value, the connection's flags and the exact captured log line.
 */
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lz4.h>

#include "ConnectionRig.h"
#include "FramePrefix.h"
#include "LogCapture.h"
#include "Message.h"
#include "MessageBytes.h"
#include "PeerSocket.h"
#include "TestPayloads.h"
#include "Transport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds a message of size bytes in all, of which 33 are the header: 384 gives a payload of 351.
// The size must be at least 33, or the subtraction wraps around. The seed varies the tag, the
// address and the payload together.
std::unique_ptr<Message> makeDeviceEvent(std::size_t size, bool compressible, std::uint32_t seed = 1)
{
    auto message = Message::create(MSG_DEVICE_EVENT, static_cast<std::uint32_t>(size - 33));
    // The bytes of this tag all differ, so swapped or lost bytes show up in a comparison.
    message->setRequestTag(0xFEDCBA9876543210u + seed);
    message->setDeviceAddress(seed);
    const Bytes payload = compressible ? compressibleBytes(size - 33, seed) : randomBytes(size - 33, seed);
    std::copy(payload.begin(), payload.end(), message->payload().begin());
    return message;
}

// Takes the first argument by value, so it can grow and be returned without touching the caller's
// bytes.
Bytes concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Sends on a thread of its own, so the test can read the other end while a
// message larger than the socket's buffer goes out.
std::future<bool> sendAsync(Transport& transport, const Message& message, bool moreQueued = false)
{
    // The transport and the message are captured by reference and must outlive the future. The
    // tests declare the future after both, so when an assertion returns early it is destroyed
    // first, and the destructor of a std::async future waits for the thread.
    return std::async(std::launch::async, [&transport, &message, moreQueued] {
        return transport.sendMsg(message, moreQueued);
    });
}

// Bytes still waiting in the transport's socket, unread.
std::size_t unreadBytes(TestSocketTransport& transport)
{
    std::size_t total = 0;
    std::uint8_t buffer[4096];
    for (;;) {
        // Reads the descriptor directly, past the transport's counters and injected faults.
        // MSG_DONTWAIT makes an empty socket end the loop instead of blocking, and the bytes
        // counted are consumed.
        const ssize_t got = ::recv(transport.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (got <= 0)
            return total;
        total += static_cast<std::size_t>(got);
    }
}

// ---------------------------------------------------------------- sending

TEST(TransportFramingTest, sendMsgCompressesOnlyAboveTheLimitAndOnlyWhenTheBlockFits)
{
    struct Row {
        std::string name;
        std::optional<std::int32_t> limit {}; // configured; absent means the default 384
        std::size_t size = 0;
        bool compressible = true;
        bool compressed = false;
    };
    // The limit itself still goes raw: 384 is not compressed, 385 is. Above the limit the block
    // must also come out small enough, which random bytes do not allow. With a limit of 0 even the
    // 33 bytes of a header alone qualify, while -1 turns compression off for a whole mebibyte of
    // text.
    const std::vector<Row> rows {
        { .name = "384 bytes at the default limit go as they are", .size = 384 },
        { .name = "385 compressible bytes are compressed", .size = 385, .compressed = true },
        { .name = "an incompressible message goes as it is", .size = 4096, .compressible = false },
        { .name = "1 MiB of incompressible bytes goes as it is", .size = 1 << 20, .compressible = false },
        { .name = "a limit of 0 compresses a bare header", .limit = 0, .size = 33, .compressed = true },
        { .name = "a limit of -1 compresses nothing", .limit = -1, .size = 1 << 20 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ConnectionRig rig({ .compressionLimit = row.limit });
        const auto message = makeDeviceEvent(row.size, row.compressible);
        auto sent = sendAsync(rig.connection().transport(), *message);
        const auto frame = rig.peer().readFrame();
        ASSERT_TRUE(sent.get());
        ASSERT_TRUE(frame);
        // A compressed size of 0 in the prefix marks a raw body, so comparing it with 0 tells
        // which form was sent. The uncompressed size must be right in both forms.
        EXPECT_EQ(frame->compressedSize != 0, row.compressed) << "compressedSize " << frame->compressedSize;
        EXPECT_EQ(frame->uncompressedSize, row.size);
        EXPECT_EQ(frame->message, bytesOf(*message));
    }
}

TEST(TransportFramingTest, aMessageOfExactlyFiftyMebibytesIsSent)
{
    ConnectionRig rig;
    // The 33 header bytes count towards the limit, so this payload brings the message to exactly
    // 50 * 1024 * 1024 = 52,428,800 bytes, the largest size allowed.
    auto message = Message::create(MSG_START_SERVER_ADMIN_ACK, FramePrefix::kMaxMessageSize - 33);
    const Bytes tail = randomBytes(4096);
    // Random bytes at the very end make a message that is cut short or shifted fail the
    // comparison.
    std::copy(tail.begin(), tail.end(), message->payload().end() - 4096);
    ASSERT_EQ(message->size(), 52'428'800u);

    auto sent = sendAsync(rig.connection().transport(), *message);
    const auto frame = rig.peer().readFrame();
    EXPECT_TRUE(sent.get());
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->uncompressedSize, 52'428'800u);
    EXPECT_TRUE(frame->message == bytesOf(*message));
    EXPECT_FALSE(rig.connection().error);
}

TEST(TransportFramingTest, oneByteMoreIsRefusedUnsentWithTheErrorFlagAndOneErrorLine)
{
    LogCapture log;
    ConnectionRig rig;
    // Taking off 32 instead of 33 leaves the whole message one byte over the limit, at 52,428,801.
    const auto message = Message::create(MSG_START_SERVER_ADMIN_ACK, FramePrefix::kMaxMessageSize - 32);
    ASSERT_EQ(message->size(), 52'428'801u);

    // Called on the test's own thread with no one reading the other end, since a refused message
    // writes nothing that could block.
    EXPECT_FALSE(rig.connection().transport().sendMsg(*message, false));
    EXPECT_TRUE(rig.connection().error);
    EXPECT_TRUE(rig.transport().writes.empty()) << "nothing of it may reach the stream";
    const auto records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "Msg too big (52428801 bytes) to send!");
    EXPECT_EQ(records[0].level, wxLOG_Error);
    EXPECT_EQ(records[0].function, "sendMsg");
}

TEST(TransportFramingTest, shortWritesContinueWhereTheyStoppedAndOnlyTheBodyTakesTheCallersFlag)
{
    for (const bool moreQueued : { false, true }) {
        SCOPED_TRACE(moreQueued ? "more queued" : "nothing more queued");
        ConnectionRig rig;
        // Three divides neither 8 nor 100, so both the prefix and the body end in a write shorter
        // than the chunk.
        rig.transport().maxWriteChunk = 3;
        // 100 bytes stay below the default compression limit, so the body on the wire is exactly
        // 100 bytes and the writes can be counted.
        const auto message = makeDeviceEvent(100, false);
        auto sent = sendAsync(rig.connection().transport(), *message, moreQueued);
        const auto frame = rig.peer().readFrame();
        ASSERT_TRUE(sent.get());
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->message, bytesOf(*message));

        // 8 prefix bytes in writes of 3, 3, 2, then 100 body bytes in 34.
        const auto& writes = rig.transport().writes;
        ASSERT_EQ(writes.size(), 3u + 34u);
        std::uint32_t left = 8;
        for (std::size_t i = 0; i < writes.size(); ++i) {
            // Write 3 is the first of the body, where the remainder starts over. The sizes asked
            // for therefore run 8, 5, 2 and then 100, 97 and so on down to 1.
            if (i == 3)
                left = 100;
            SCOPED_TRACE("write " + std::to_string(i));
            EXPECT_EQ(writes[i].asked, left) << "a write must continue at the first unwritten byte";
            // The prefix is written with the flag set whatever the caller passed, because its body
            // always follows. Only the body can be the last thing in the queue.
            EXPECT_EQ(writes[i].moreFollows, i < 3 ? true : moreQueued);
            left -= static_cast<std::uint32_t>(writes[i].moved);
        }
    }
}

TEST(TransportFramingTest, aFailedWriteEndsTheSendWithTheLineForItsCause)
{
    struct Row {
        std::string name;
        // Filled in the order call, result, errno: { 1, -1, EPIPE } makes the second write return
        // -1 with a broken pipe.
        TestSocketTransport::Fault fault;
        bool secure = false;
        std::uint32_t maxWriteChunk = UINT32_MAX;
        std::string line;
    };
    // With unlimited chunks write 0 is the prefix and write 1 the body. A chunk of 4 splits the
    // prefix over writes 0 and 1, so a fault at 1 hits its second half. A chunk of 8 sends the
    // prefix whole, and a fault at 4 strikes after three body writes have moved 24 bytes. The code
    // -30848 is the transport's default tlsError, -0x7880, which replaces the errno number but not
    // its text.
    const std::vector<Row> rows {
        { "the prefix write returns 0", { 0, 0, 0 }, false, UINT32_MAX,
            "Connection 7 remotely disconnected gracefully (tx size)" },
        { "the prefix write fails without errno", { 0, -1, 0 }, false, UINT32_MAX, "Connection 7 closed (tx size)" },
        { "the prefix write is interrupted", { 0, -1, EINTR }, false, UINT32_MAX,
            "Connection 7 socket closed (tx size)" },
        { "the prefix write meets a reset", { 0, -1, ECONNRESET }, false, UINT32_MAX,
            "Connection 7 remotely disconnected abruptly (tx size)" },
        { "the prefix write meets a broken pipe", { 0, -1, EPIPE }, false, UINT32_MAX,
            "Connection 7 sending msg size didnt complete due to error 32, Broken pipe" },
        { "the rest of a short prefix write fails", { 1, -1, EPIPE }, false, 4,
            "Connection 7 sending msg size didnt complete due to error 32, Broken pipe" },
        { "the body write returns 0", { 1, 0, 0 }, false, UINT32_MAX,
            "Connection 7 remotely disconnected gracefully (tx)" },
        { "the body write fails without errno", { 1, -1, 0 }, false, UINT32_MAX, "Connection 7 closed (tx)" },
        { "the body write is interrupted", { 1, -1, EINTR }, false, UINT32_MAX, "Connection 7 socket closed (tx)" },
        { "the body write meets a reset", { 1, -1, ECONNRESET }, false, UINT32_MAX,
            "Connection 7 remotely disconnected abruptly (tx)" },
        { "the body write meets a broken pipe", { 1, -1, EPIPE }, false, UINT32_MAX,
            "Connection 7 sending msg didnt complete due to error 32, Broken pipe" },
        { "the rest of a short body write fails", { 4, -1, ENOBUFS }, false, 8,
            "Connection 7 sending msg didnt complete due to error 105, No buffer space available" },
        { "a TLS body write shows the TLS code with errno's text", { 1, -1, EPIPE }, true, UINT32_MAX,
            "Connection 7 sending msg didnt complete due to error -30848, Broken pipe" },
        { "a TLS write returning 0 is graceful", { 0, 0, 0 }, true, UINT32_MAX,
            "Connection 7 remotely disconnected gracefully (tx size)" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log;
        ConnectionRig rig({ .secure = row.secure });
        rig.transport().writeFault = row.fault;
        rig.transport().maxWriteChunk = row.maxWriteChunk;
        const auto message = makeDeviceEvent(100, false);

        // Needs no reader on the other end: the 108 bytes of this frame fit into the socket's
        // buffer.
        EXPECT_FALSE(rig.connection().transport().sendMsg(*message, false));
        // The faulted call is recorded too, so a fault at index 4 leaves five records. One more
        // would mean that sending went on after the failure.
        EXPECT_EQ(rig.transport().writes.size(), row.fault.call + 1) << "no write after the failed one";
        // The prefix and the body must take the same path, both TLS or both plain.
        for (const auto& write : rig.transport().writes)
            EXPECT_EQ(write.tls, row.secure);
        const auto records = log.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].message, row.line);
        EXPECT_EQ(records[0].level, wxLOG_Info);
        EXPECT_EQ(records[0].function, "sendMsg");
        EXPECT_FALSE(rig.connection().error) << "only a message too big sets the error flag";
    }
}

TEST(TransportFramingTest, aSendFailureIsNotLoggedOnceTheReceiveThreadHasEnded)
{
    LogCapture log;
    ConnectionRig rig;
    // The same broken pipe logs a line in the test above, so the silence here comes from this flag
    // alone. The send must still report failure.
    rig.connection().receiveEnded = true;
    rig.transport().writeFault = TestSocketTransport::Fault { 0, -1, EPIPE };
    const auto message = makeDeviceEvent(100, false);
    EXPECT_FALSE(rig.connection().transport().sendMsg(*message, false));
    EXPECT_TRUE(log.records().empty());
}

// ---------------------------------------------------------------- receiving

TEST(TransportFramingTest, readMsgReturnsRawAndCompressedMessagesWhole)
{
    LogCapture log;
    ConnectionRig rig;
    struct Sent {
        Bytes message;
        bool compress;
    };
    const std::vector<Sent> sent {
        { PeerSocket::message(MSG_PONG, {}), false },
        { PeerSocket::message(MSG_DEVICE_EVENT, compressibleBytes(3000), 5, 6), true },
        // LZ4 makes random bytes longer; a server may still send the block.
        { PeerSocket::message(MSG_BIND_ACK, randomBytes(200), 7, 8), true },
        { PeerSocket::message(MSG_LIST_IGNORED_DEVICES_ACK, randomBytes(70000), 9, 10), false },
    };
    // Reading runs on its own thread because the frames together can exceed what the socket
    // buffers, and the peer's writes would then block with no one reading.
    auto reader = std::async(std::launch::async, [&] {
        std::vector<Bytes> got;
        for (std::size_t i = 0; i < sent.size(); ++i) {
            auto message = rig.connection().transport().readMsg();
            // A failed read ends the loop, so the size check below reports the shortfall instead
            // of further reads waiting for bytes.
            if (!message)
                break;
            got.push_back(bytesOf(*message));
        }
        return got;
    });
    for (const Sent& one : sent)
        ASSERT_TRUE(rig.peer().write(PeerSocket::frame(one.message, one.compress)));
    const auto got = reader.get();
    // Must stop the test on a mismatch, since the loop below indexes got by the number of messages
    // sent.
    ASSERT_EQ(got.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(got[i], sent[i].message) << "message " << i;
    EXPECT_TRUE(log.records().empty());
}

// Reading ahead, one read brings the prefixes and bodies of several small
// messages, which are cut out one by one; what a read brought beyond a
// message waits for the next call, and a body too big for the buffer is
// read straight into its message. However the reads chunk the stream, the
// messages come out whole and in order.
TEST(TransportFramingTest, readingAheadCutsEveryMessageWholeAndInOrderFromWhateverTheReadsBring)
{
    struct Sent {
        Bytes message;
        bool compress;
    };
    const std::vector<Sent> sent {
        { PeerSocket::message(MSG_PONG, {}), false },
        { PeerSocket::message(MSG_DEVICE_EVENT, compressibleBytes(3000), 5, 6), true },
        { PeerSocket::message(MSG_SERVER_PING, {}), false },
        { PeerSocket::message(MSG_LIST_IGNORED_DEVICES_ACK, randomBytes(200000), 9, 10), false },
        { PeerSocket::message(MSG_BIND_ACK, randomBytes(200), 7, 8), true },
        { PeerSocket::message(MSG_PONG, {}), false },
    };
    // All frames are joined into one run of bytes, so nothing about the peer's write hints at
    // where a message ends; only the prefixes do.
    Bytes stream;
    for (const Sent& one : sent)
        stream = concat(stream, PeerSocket::frame(one.message, one.compress));

    // Reads of 1 and 7 bytes can never bring an 8-byte prefix whole, so it has to be pieced
    // together. With 4096 one read can span several small messages and the start of a larger one,
    // and the last value leaves the size to the reader.
    for (const std::uint32_t chunk : { 1u, 7u, 4096u, UINT32_MAX }) {
        SCOPED_TRACE("reads of at most " + std::to_string(chunk));
        LogCapture log;
        ConnectionRig rig;
        rig.transport().readAhead = true;
        rig.transport().maxReadChunk = chunk;
        auto reader = std::async(std::launch::async, [&] {
            std::vector<Bytes> got;
            for (std::size_t i = 0; i < sent.size(); ++i) {
                auto message = rig.connection().transport().readMsg();
                if (!message)
                    break;
                got.push_back(bytesOf(*message));
            }
            return got;
        });
        ASSERT_TRUE(rig.peer().write(stream));
        const auto got = reader.get();
        ASSERT_EQ(got.size(), sent.size());
        for (std::size_t i = 0; i < sent.size(); ++i)
            EXPECT_EQ(got[i], sent[i].message) << "message " << i;
        EXPECT_TRUE(log.records().empty());
    }
}

TEST(TransportFramingTest, readingAheadTakesASmallMessageThatHasArrivedInOneRead)
{
    ConnectionRig rig;
    rig.transport().readAhead = true;
    const Bytes first = PeerSocket::message(MSG_DEVICE_EVENT, randomBytes(300), 1, 2);
    const Bytes second = PeerSocket::message(MSG_PONG, {});
    // Both frames are in the socket before the first read: 8 + 333 and 8 + 33 bytes, 382 in all,
    // which one read can take.
    ASSERT_TRUE(rig.peer().write(concat(PeerSocket::frame(first, false), PeerSocket::frame(second, false))));

    const auto got = rig.connection().transport().readMsg();
    ASSERT_TRUE(got);
    EXPECT_EQ(bytesOf(*got), first);
    EXPECT_EQ(rig.transport().readCalls, 1u) << "the prefix and the body in one read";
    const auto next = rig.connection().transport().readMsg();
    ASSERT_TRUE(next);
    EXPECT_EQ(bytesOf(*next), second);
    // The count must not move: the second message comes out of the bytes kept from the first call,
    // without touching the socket.
    EXPECT_EQ(rig.transport().readCalls, 1u) << "the next message came with the same read";
}

TEST(TransportFramingTest, readsFailingWithEagainAreRepeatedAndTheMessageArrivesWhole)
{
    LogCapture log;
    ConnectionRig rig;
    rig.transport().eagainBeforeEachRead = true;
    // The 8-byte prefix then takes two reads, of 5 and 3 bytes, and the body at least one more.
    // Each is preceded by an EAGAIN, which is where the lower bound of three below comes from.
    rig.transport().maxReadChunk = 5;
    const Bytes message = PeerSocket::message(MSG_DEVICE_EVENT, compressibleBytes(1000), 1, 2);
    ASSERT_TRUE(rig.peer().write(PeerSocket::frame(message, true)));

    const auto got = rig.connection().transport().readMsg();
    ASSERT_TRUE(got);
    EXPECT_EQ(bytesOf(*got), message);
    EXPECT_GE(rig.transport().eagainsGiven, 3u) << "the prefix and the body were both read in short steps";
    EXPECT_TRUE(log.records().empty());
}

TEST(TransportFramingTest, aFailedReadEndsTheReceiveWithTheLineForItsCause)
{
    // 141 bytes: the prefix, then a 33-byte header and 100 bytes of payload. Cutting it at 3 stops
    // inside the prefix, and cutting it at 50 leaves 42 of the 133 body bytes.
    const Bytes frame = PeerSocket::frame(PeerSocket::message(MSG_DEVICE_EVENT, randomBytes(100)), false);
    struct Row {
        std::string name;
        Bytes written; // by the peer before the read
        bool closeAfter = false; // the peer then closes its side
        std::optional<TestSocketTransport::Fault> fault;
        bool secure = false;
        std::string line;
    };
    // Without reading ahead, read 0 fetches the prefix and read 1 the body, so the fault's index
    // picks the stage. The lines tell the stages apart only for errors without a wording of their
    // own: "msg size" for the prefix and "msg data" for the body. Rows without a fault rely on the
    // real end of the stream.
    const std::vector<Row> rows {
        { "the peer closes before a prefix", {}, true, {}, false,
            "Connection 7 remotely disconnected gracefully (rx)" },
        { "the peer closes inside a prefix", Bytes(frame.begin(), frame.begin() + 3), true, {}, false,
            "Connection 7 remotely disconnected gracefully (rx)" },
        { "the peer closes inside a body", Bytes(frame.begin(), frame.begin() + 50), true, {}, false,
            "Connection 7 remotely disconnected gracefully (rx)" },
        { "a prefix read fails without errno", frame, false, { { 0, -1, 0 } }, false, "Connection 7 closed (rx)" },
        { "a prefix read is interrupted", frame, false, { { 0, -1, EINTR } }, false,
            "Connection 7 socket closed (rx)" },
        { "a prefix read meets a reset", frame, false, { { 0, -1, ECONNRESET } }, false,
            "Connection 7 remotely disconnected abruptly (rx)" },
        { "a prefix read fails otherwise", frame, false, { { 0, -1, EBADF } }, false,
            "Connection 7 receiving msg size didnt complete due to error 9, Bad file descriptor" },
        { "a body read meets a reset", frame, false, { { 1, -1, ECONNRESET } }, false,
            "Connection 7 remotely disconnected abruptly (rx)" },
        { "a body read fails otherwise", frame, false, { { 1, -1, ETIMEDOUT } }, false,
            "Connection 7 receiving msg data didnt complete due to error 110, Connection timed out" },
        { "a TLS read shows the TLS code with errno's text", frame, false, { { 0, -1, ECONNABORTED } }, true,
            "Connection 7 receiving msg size didnt complete due to error -30848, Software caused connection abort" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log;
        ConnectionRig rig({ .secure = row.secure });
        rig.transport().readFault = row.fault;
        ASSERT_TRUE(rig.peer().write(row.written));
        // Ends only the peer's sending direction. What it wrote before can still be read, and
        // after that a read returns 0.
        if (row.closeAfter)
            rig.peer().shutdownWrite();

        EXPECT_FALSE(rig.connection().transport().readMsg());
        const auto records = log.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].message, row.line);
        EXPECT_EQ(records[0].level, wxLOG_Info);
        EXPECT_EQ(records[0].function, "readMsg");
    }
}

TEST(TransportFramingTest, aReceiveFailureIsNotLoggedOnceTheSendThreadHasEnded)
{
    LogCapture log;
    ConnectionRig rig;
    rig.connection().sendEnded = true;
    // An end of stream would normally log the graceful line, so an empty log shows that the flag
    // suppressed it.
    rig.peer().shutdownWrite();
    EXPECT_FALSE(rig.connection().transport().readMsg());
    EXPECT_TRUE(log.records().empty());
}

TEST(TransportFramingTest, theReceiveStopFlagEndsReadingAsIfThePeerHadClosed)
{
    const Bytes frame = PeerSocket::frame(PeerSocket::message(MSG_PONG, {}), false);
    for (const bool duringEagain : { false, true }) {
        SCOPED_TRACE(duringEagain ? "set while reads fail with EAGAIN" : "set before the read");
        LogCapture log;
        ConnectionRig rig;
        ASSERT_TRUE(rig.peer().write(frame));
        if (duringEagain) {
            rig.transport().eagainBeforeEachRead = true;
            // The callback runs inside the first read, just before that read reports EAGAIN. The
            // flag thus appears between two attempts, and a retry loop that did not look at it
            // again would go on to read the frame.
            rig.transport().onEagain = [&rig] { rig.connection().receiveStop = true; };
        } else {
            rig.connection().receiveStop = true;
        }

        EXPECT_FALSE(rig.connection().transport().readMsg());
        // The injected EAGAIN took nothing from the socket, so the whole frame must still be there
        // in both cases.
        EXPECT_EQ(unreadBytes(rig.transport()), frame.size()) << "nothing may be read after the stop";
        EXPECT_EQ(log.texts(), std::vector<std::string> { "Connection 7 remotely disconnected gracefully (rx)" });
    }
}

TEST(TransportFramingTest, aMalformedFrameIsDroppedWithOneErrorLineAndNothingMoreIsRead)
{
    const Bytes good = PeerSocket::message(MSG_DEVICE_EVENT, compressibleBytes(100));
    Bytes corruptBlock = PeerSocket::lz4Block(good);
    // The first byte of an LZ4 block encodes the lengths of its first literals and match. Changing
    // it puts the decoder out of step with the bytes that follow; the assertion below makes
    // certain that this block really fails.
    corruptBlock[0] = 0xF0;
    const Bytes shortBlock = PeerSocket::lz4Block(good);
    const auto blockSize = [](const Bytes& block) { return static_cast<std::uint32_t>(block.size()); };
    // LZ4's own result for the corrupt block, as the line reports it.
    Bytes scratch(133);
    // The negative result depends on where the library gives up, so the expected line is built
    // from a call with the same block and the same output size of 133 instead of a fixed number.
    const int corruptResult = LZ4_decompress_safe(reinterpret_cast<const char*>(corruptBlock.data()),
        reinterpret_cast<char*>(scratch.data()), static_cast<int>(corruptBlock.size()), 133);
    ASSERT_LT(corruptResult, 0);
    const Bytes trailer(16, 0xEE); // bytes behind the bad frame that must stay unread

    struct Row {
        std::string name;
        Bytes stream;
        std::string line;
        // Set in rows that show the contrast with failed reads: a malformed frame is logged even
        // when the send thread has ended.
        bool sendEnded = false;
    };
    // The sizes sit right at the edges: 52,428,801 is one over the limit and 32 is one short of a
    // header. The intact block yields 133 bytes, so a prefix announcing 134 must be rejected with
    // 133 as the result. In the last two rows the frame's sizes are right, but the header claims a
    // payload of 101 or 0 where 133 - 33 = 100 bytes follow.
    const std::vector<Row> rows {
        { "an uncompressed size over the limit", concat(PeerSocket::prefix(0, 52'428'801), trailer),
            "Data stream corruption, compressedSize=0, uncompressedSize=52428801" },
        { "a compressed size over the limit", concat(PeerSocket::prefix(52'428'801, 200), trailer),
            "Data stream corruption, compressedSize=52428801, uncompressedSize=200" },
        { "a size over the limit while the send thread has ended", concat(PeerSocket::prefix(0, 60'000'000), trailer),
            "Data stream corruption, compressedSize=0, uncompressedSize=60000000", true },
        { "an uncompressed size below a header", concat(PeerSocket::prefix(0, 32), trailer),
            "Data stream corruption, compressedSize=0, uncompressedSize=32" },
        { "a corrupt block",
            concat(concat(PeerSocket::prefix(blockSize(corruptBlock), 133), corruptBlock), trailer),
            "Message decompression error (133:" + std::to_string(corruptBlock.size()) + ":"
                + std::to_string(corruptResult) + ")" },
        { "a block that decompresses short",
            concat(concat(PeerSocket::prefix(blockSize(shortBlock), 134), shortBlock), trailer),
            "Message decompression error (134:" + std::to_string(shortBlock.size()) + ":133)" },
        { "a raw payloadLength that disagrees with the frame",
            concat(PeerSocket::frame(PeerSocket::message(MSG_DEVICE_EVENT, randomBytes(100), 0, 0, 101), false),
                trailer),
            "Connection 7 dropped a message whose payloadLength 101 disagrees with its length 133" },
        { "a compressed payloadLength that disagrees with the frame",
            concat(PeerSocket::frame(PeerSocket::message(MSG_DEVICE_EVENT, randomBytes(100), 0, 0, 0), true),
                trailer),
            "Connection 7 dropped a message whose payloadLength 0 disagrees with its length 133", true },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log;
        ConnectionRig rig;
        rig.connection().sendEnded = row.sendEnded;
        ASSERT_TRUE(rig.peer().write(row.stream));

        EXPECT_FALSE(rig.connection().transport().readMsg());
        // Exactly the trailer must be left. After a bad size the reader stops behind the prefix,
        // and after a bad block or payload length behind the body, never looking for another
        // frame.
        EXPECT_EQ(unreadBytes(rig.transport()), trailer.size());
        const auto records = log.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].message, row.line);
        EXPECT_EQ(records[0].level, wxLOG_Error);
        EXPECT_EQ(records[0].function, "readMsg");
    }
}

} // namespace
