/*
 * Runs the send and receive threads of a connection against a peer on a socket pair and checks
 * what goes out, what is queued on arrival, how the threads end and what they log. Messages go in
 * through queueMessage and are read back as frames at the peer, or go in as frames and come out of
 * the receive queue. Each test creates its LogCapture before the rig, so the rig is destroyed
 * first and its threads log into a live capture. Tests that inspect recorded writes or exact log
 * lines stop the threads or wait for their end first.
 */
#include <cerrno>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ConnectionRig.h"
#include "LogCapture.h"
#include "Message.h"
#include "MessageBytes.h"
#include "PeerSocket.h"
#include "TestPayloads.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The seed fills both the request tag and the payload, so a test can tell from the tag bytes of a
// frame which message it is.
std::unique_ptr<Message> makeMessage(std::uint32_t payloadLength, std::uint32_t seed)
{
    auto message = Message::create(MSG_CUSTOM_COMMAND, payloadLength);
    message->setRequestTag(seed);
    const Bytes payload = compressibleBytes(payloadLength, seed);
    std::copy(payload.begin(), payload.end(), message->payload().begin());
    return message;
}

TEST(ConnectionThreadsTest, queuedMessagesGoOutInOrderWithTheBodyHeldBackWhileMoreAreQueued)
{
    LogCapture log;
    ConnectionRig rig;
    std::vector<Bytes> sent;
    // All three are queued before the threads start, so the send thread finds two entries behind
    // the first body, one behind the second and none behind the third. Three different lengths
    // make a swap visible.
    for (const std::uint32_t length : { 10u, 600u, 20u }) {
        auto message = makeMessage(length, length);
        // The bytes are copied here because the message is moved into the queue on the next line.
        sent.push_back(bytesOf(*message));
        rig.connection().queueMessage(std::move(message));
    }
    rig.connection().startTransferThreads();
    for (const Bytes& expected : sent) {
        const auto frame = rig.peer().readFrame();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->message, expected);
    }
    rig.stopThreads();

    // Three prefixes and three bodies; the bodies carry "more follows" while
    // entries were left behind them.
    const auto& writes = rig.transport().writes;
    // Even indexes are prefixes and odd ones bodies, so 1, 3 and 5 are the bodies of the 10, 600
    // and 20 byte messages.
    ASSERT_EQ(writes.size(), 6u);
    EXPECT_TRUE(writes[1].moreFollows);
    EXPECT_TRUE(writes[3].moreFollows);
    EXPECT_FALSE(writes[5].moreFollows);
}

TEST(ConnectionThreadsTest, theStopMarkerEndsTheSendThreadAndWhatFollowsItStaysQueued)
{
    LogCapture log;
    ConnectionRig rig;
    rig.connection().queueMessage(makeMessage(10, 1));
    rig.connection().sendQueue().pushStopMarker();
    // Queued behind the marker, this is the one entry that must still be in the queue once the
    // thread has ended.
    rig.connection().queueMessage(makeMessage(10, 2));
    rig.connection().startTransferThreads();

    const auto frame = rig.peer().readFrame();
    ASSERT_TRUE(frame);
    // Byte 17 is the lowest byte of the request tag, which makeMessage set to the seed 1.
    EXPECT_EQ(frame->message[17], 1) << "the message ahead of the marker goes out";
    ASSERT_TRUE(rig.waitForSendThreadEnd());
    EXPECT_EQ(rig.connection().sendQueue().size(), 1u);
    EXPECT_FALSE(rig.connection().receiveEnded);
    EXPECT_TRUE(log.records().empty()) << "a stop is no failure";
    rig.stopThreads();
}

TEST(ConnectionThreadsTest, aFailedSendEndsTheSendThreadWithOneLineAndLeavesTheRestUnsent)
{
    LogCapture log;
    ConnectionRig rig;
    // Calls 0 and 1 carry the first message; the second message's prefix fails.
    rig.transport().writeFault = TestSocketTransport::Fault { 2, -1, EPIPE };
    for (std::uint32_t i = 0; i < 4; ++i)
        rig.connection().queueMessage(makeMessage(10, i));
    rig.connection().startTransferThreads();

    ASSERT_TRUE(rig.peer().readFrame());
    ASSERT_TRUE(rig.waitForSendThreadEnd());
    // Of four messages the first was sent and the second was taken from the queue and failed,
    // which leaves two.
    EXPECT_EQ(rig.connection().sendQueue().size(), 2u);
    EXPECT_FALSE(rig.connection().error);

    // Both threads must be finished before the log is compared, or a late line from the receive
    // thread would be missed.
    rig.stopThreads();
    EXPECT_EQ(log.texts(),
        std::vector<std::string> { "Connection 7 sending msg size didnt complete due to error 32, Broken pipe" })
        << "the receive thread, stopped after the send thread ended, says nothing";
}

TEST(ConnectionThreadsTest, receivedMessagesAreQueuedInArrivalOrder)
{
    LogCapture log;
    ConnectionRig rig;
    rig.connection().startTransferThreads();
    std::vector<Bytes> sent;
    // Payloads run from 0 to 500 bytes and the odd ones are sent compressed, so an empty payload
    // and both kinds of frame pass through the same stream.
    for (std::uint32_t i = 0; i < 6; ++i) {
        sent.push_back(PeerSocket::message(MSG_DEVICE_EVENT, compressibleBytes(100 * i, i), i, i));
        ASSERT_TRUE(rig.peer().write(PeerSocket::frame(sent.back(), i % 2 == 1)));
    }
    for (const Bytes& expected : sent) {
        const auto message = rig.nextReceived();
        ASSERT_TRUE(message);
        EXPECT_EQ(bytesOf(*message), expected);
    }
    rig.stopThreads();
}

TEST(ConnectionThreadsTest, aCorruptFrameEndsTheReceiveThreadWithExactlyOneLine)
{
    const Bytes good = PeerSocket::message(MSG_DEVICE_EVENT, compressibleBytes(100));
    Bytes corruptBlock = PeerSocket::lz4Block(good);
    // The first byte of an LZ4 block is a token. 0xF0 announces at least 15 literals with the
    // length carried on in the next byte, so what follows no longer reads as it was written.
    corruptBlock[0] = 0xF0;
    // The prefix itself is valid: 133 is the 33 byte header plus the 100 byte payload, so the
    // failure comes from the block and not from the sizes.
    Bytes badBlockFrame = PeerSocket::prefix(static_cast<std::uint32_t>(corruptBlock.size()), 133);
    badBlockFrame.insert(badBlockFrame.end(), corruptBlock.begin(), corruptBlock.end());

    // One kind of bad frame, and the start of the single line it must log.
    struct Row {
        std::string name;
        Bytes bad;
        std::string linePrefix;
    };
    const std::vector<Row> rows {
        { "a corrupt prefix", PeerSocket::prefix(0, 52'428'801),
            "Data stream corruption, compressedSize=0, uncompressedSize=52428801" },
        { "a corrupt block", badBlockFrame, "Message decompression error (133:" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log;
        ConnectionRig rig;
        rig.connection().startTransferThreads();
        ASSERT_TRUE(rig.peer().write(PeerSocket::frame(good, false)));
        ASSERT_TRUE(rig.peer().write(row.bad));
        // A good frame behind the bad one shows that the thread does not try to find its place in
        // the stream again.
        ASSERT_TRUE(rig.peer().write(PeerSocket::frame(good, true)));

        const auto first = rig.nextReceived();
        ASSERT_TRUE(first);
        EXPECT_EQ(bytesOf(*first), good);
        // Without this wait an empty queue would prove nothing, as the thread might not have
        // reached the later frame yet.
        ASSERT_TRUE(rig.waitForReceiveThreadEnd());
        EXPECT_EQ(rig.connection().receiveQueue().size(), 0u) << "nothing after the bad frame is read";
        EXPECT_FALSE(rig.connection().sendEnded);

        rig.stopThreads();
        const auto records = log.records();
        ASSERT_EQ(records.size(), 1u);
        // Searching backwards from position 0 can only match at the start, so this tests for a
        // prefix.
        EXPECT_EQ(records[0].message.rfind(row.linePrefix, 0), 0u) << records[0].message;
        EXPECT_EQ(records[0].level, wxLOG_Error);
    }
}

TEST(ConnectionThreadsTest, whenThePeerGoesOnlyTheThreadThatFailsFirstLogs)
{
    LogCapture log;
    ConnectionRig rig;
    rig.connection().startTransferThreads();
    rig.peer().shutdownBoth();
    // Waiting here fixes the order: the receive thread has failed and logged before the send
    // thread gets anything to fail on.
    ASSERT_TRUE(rig.waitForReceiveThreadEnd());

    // The send thread sleeps on an empty queue and does not notice the lost stream until it has
    // something to write.
    rig.connection().queueMessage(makeMessage(10, 1));
    ASSERT_TRUE(rig.waitForSendThreadEnd());
    rig.stopThreads();
    EXPECT_EQ(log.texts(), std::vector<std::string> { "Connection 7 remotely disconnected gracefully (rx)" });
}

TEST(ConnectionThreadsTest, stoppingEndsBothThreadsAndSetsTheirEndedFlags)
{
    LogCapture log;
    ConnectionRig rig;
    rig.connection().startTransferThreads();
    rig.stopThreads();
    EXPECT_TRUE(rig.connection().sendEnded);
    EXPECT_TRUE(rig.connection().receiveEnded);
    // Closing the transport ends a blocked read like a peer's close, and
    // the send thread, still waiting for its stop marker then, has not ended;
    // a receive thread stopped before its first read says nothing.
    const auto texts = log.texts();
    // Whether the receive thread reached its first read before the close is a matter of timing, so
    // both no line and one line are accepted.
    EXPECT_LE(texts.size(), 1u);
    for (const std::string& text : texts)
        EXPECT_EQ(text, "Connection 7 remotely disconnected gracefully (rx)");
}

TEST(ConnectionThreadsTest, aConnectionDestroyedWhileItsThreadsRunStopsThem)
{
    LogCapture log;
    auto rig = std::make_unique<ConnectionRig>();
    rig->connection().startTransferThreads();
    rig->connection().queueMessage(makeMessage(10, 1));
    // A frame at the peer proves the connection was at work before it is destroyed.
    ASSERT_TRUE(rig->peer().readFrame());
    rig.reset(); // must neither hang nor leave a joinable thread behind
}

TEST(ConnectionThreadsTest, messagesQueuedByManyThreadsAllGoOutEachThreadsInItsOrder)
{
    constexpr std::uint32_t kThreads = 8;
    constexpr std::uint32_t kPerThread = 300;
    LogCapture log;
    ConnectionRig rig;
    rig.connection().startTransferThreads();

    std::vector<std::thread> producers;
    for (std::uint32_t t = 0; t < kThreads; ++t) {
        producers.emplace_back([&rig, t] {
            for (std::uint32_t i = 0; i < kPerThread; ++i) {
                // Every tenth message large enough to be compressed.
                auto message = makeMessage(i % 10 == 0 ? 2000 : 8, i);
                message->setDeviceAddress(t);
                rig.connection().queueMessage(std::move(message));
            }
        });
    }
    // Holds the sequence number expected next from each thread; operator[] starts a new thread at
    // 0.
    std::map<std::uint32_t, std::uint32_t> next;
    for (std::uint32_t n = 0; n < kThreads * kPerThread; ++n) {
        const auto frame = rig.peer().readFrame();
        ASSERT_TRUE(frame) << "after " << n << " messages";
        const std::uint32_t thread = frame->message[25];
        // Two tag bytes are enough for numbers up to 299: that one arrives as 0x2B, 0x01, and 43 +
        // 256 gives 299.
        const std::uint32_t sequence = frame->message[17] | frame->message[18] << 8;
        ASSERT_EQ(sequence, next[thread]) << "thread " << thread;
        ++next[thread];
    }
    for (auto& producer : producers)
        producer.join();
    rig.stopThreads();
    EXPECT_EQ(next.size(), std::size_t { kThreads });
}

} // namespace
