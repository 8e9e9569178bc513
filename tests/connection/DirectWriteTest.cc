// Messages that threads other than the main one write themselves, over the
// client's own plain TCP transport on one end of a socket pair: they leave
// in order with what the send thread sends, and a thread never waits for a
// stream that takes nothing.

#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Connection.h"
#include "FakeApplication.h"
#include "LogCapture.h"
#include "Message.h"
#include "PeerSocket.h"
#include "TCPTransport.h"
#include "TestPayloads.h"

namespace {

using namespace std::chrono_literals;

// Starts both transfer threads in the constructor, so a test begins with a running connection.
// Members are destroyed in reverse order: the connection goes before the application it refers to,
// and the log capture goes last.
class DirectWriteTest : public ::testing::Test {
protected:
    DirectWriteTest()
    {
        const auto [mine, theirs] = PeerSocket::socketPair();
        peer = std::make_unique<PeerSocket>(theirs);
        connection = std::make_unique<Connection>(7, "",
            std::make_unique<TCPTransport>(mine, &application, "localhost", 7575, false), nullptr, application);
        connection->startTransferThreads();
    }

    ~DirectWriteTest() override
    {
        // The close comes first so that a receive thread blocked in a read returns and can be
        // stopped.
        connection->transport().close();
        connection->stopReceiveThread();
        connection->stopSendThread();
    }

    // The device address names the producer and the request tag its position, so a frame can be
    // traced back to both. The payload depends only on length and sequence, so the same call
    // rebuilds the same bytes.
    static std::unique_ptr<Message> makeMessage(std::uint32_t payloadLength, std::uint32_t thread, std::uint32_t sequence)
    {
        auto message = Message::create(MSG_CUSTOM_COMMAND, payloadLength);
        message->setDeviceAddress(thread);
        message->setRequestTag(sequence);
        const auto payload = randomBytes(payloadLength, sequence);
        std::copy(payload.begin(), payload.end(), message->payload().begin());
        return message;
    }

    LogCapture log;
    FakeApplication application;
    std::unique_ptr<PeerSocket> peer;
    std::unique_ptr<Connection> connection;
};

TEST_F(DirectWriteTest, aThreadWhoseStreamTakesNothingHandsTheRestToTheSendThreadAndGoesOn)
{
    // Far more than the socket pair holds, while the peer reads nothing yet.
    constexpr std::uint32_t kMessages = 64;
    // 64 messages of 64 KiB make 4 MiB of payload.
    constexpr std::uint32_t kPayload = 64 * 1024;
    auto producer = std::async(std::launch::async, [this] {
        for (std::uint32_t i = 0; i < kMessages; ++i)
            connection->queueMessage(makeMessage(kPayload, 1, i));
    });
    // A timeout is recorded but does not end the test: the reads below must still drain the
    // stream, because the future's destructor waits for the producer to finish.
    const bool producerWentOn = producer.wait_for(10s) == std::future_status::ready;
    EXPECT_TRUE(producerWentOn) << "a thread that queues must never wait for the stream";
    EXPECT_GT(connection->sendQueue().queuedBytes(), 0u) << "the rest waits for the send thread";

    for (std::uint32_t i = 0; i < kMessages; ++i) {
        const auto frame = peer->readFrame();
        ASSERT_TRUE(frame) << "message " << i;
        // Rebuilt from its arguments, so the test need not keep the sent messages.
        const auto expected = makeMessage(kPayload, 1, i);
        ASSERT_EQ(frame->message, std::vector<std::uint8_t>(expected->bytes().begin(), expected->bytes().end()))
            << "message " << i;
    }
    producer.wait();
    EXPECT_TRUE(log.records().empty());
}

TEST_F(DirectWriteTest, messagesWrittenByManyThreadsAllGoOutEachThreadsInItsOrder)
{
    constexpr std::uint32_t kThreads = 8;
    constexpr std::uint32_t kPerThread = 400;
    std::vector<std::thread> producers;
    // Payloads 0, 10, 20 and so on have 3000 bytes and the others 8, so long and short writes from
    // different threads compete for the stream.
    for (std::uint32_t t = 0; t < kThreads; ++t) {
        producers.emplace_back([this, t] {
            for (std::uint32_t i = 0; i < kPerThread; ++i)
                connection->queueMessage(makeMessage(i % 10 == 0 ? 3000 : 8, t, i));
        });
    }
    std::map<std::uint32_t, std::uint64_t> next;
    for (std::uint32_t n = 0; n < kThreads * kPerThread; ++n) {
        const auto frame = peer->readFrame();
        ASSERT_TRUE(frame) << "after " << n << " messages";
        const std::uint32_t thread = frame->message[25];
        std::uint64_t sequence = 0;
        // The tag is eight bytes, lowest first, so reading starts at byte 24 and ends at 17.
        // Number 399 arrives as 0x8F, 0x01 and is rebuilt as 1 * 256 + 143.
        for (int b = 7; b >= 0; --b)
            sequence = sequence << 8 | frame->message[17 + b];
        // Threads may interleave in any way, but a gap, a repeat or a swap within one thread fails
        // here.
        ASSERT_EQ(sequence, next[thread]) << "thread " << thread;
        ++next[thread];
    }
    for (auto& producer : producers)
        producer.join();
    EXPECT_EQ(next.size(), std::size_t { kThreads });
    EXPECT_TRUE(log.records().empty());
}

} // namespace
