#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Message.h"
#include "MessageType.h"
#include "SendQueue.h"

namespace {

using namespace std::chrono_literals;

std::unique_ptr<Message> messageOf(std::uint32_t size)
{
    return Message::create(MSG_CUSTOM_COMMAND, size - Message::kHeaderSize);
}

TEST(SendQueueTest, aPushOverTheLimitIsRefusedAndSoIsEveryLaterOne)
{
    SendQueue queue(100);
    EXPECT_TRUE(queue.push(messageOf(60)));
    EXPECT_FALSE(queue.push(messageOf(60))) << "60 more would make 120";
    EXPECT_FALSE(queue.push(messageOf(33))) << "a queue with a gap in it must never reach the stream";
    EXPECT_EQ(queue.queuedBytes(), 60u);
    EXPECT_EQ(queue.size(), 1u);
}

TEST(SendQueueTest, onlyAnOpenIdleQueueLetsACallerWrite)
{
    SendQueue queue(1 << 20);
    EXPECT_FALSE(queue.claimIdle()) << "no send thread yet";
    queue.open();
    ASSERT_TRUE(queue.claimIdle());
    EXPECT_FALSE(queue.claimIdle()) << "someone writes";
    EXPECT_TRUE(queue.push(messageOf(40)));
    queue.releaseWriter();
    EXPECT_FALSE(queue.claimIdle()) << "a message waits for the send thread";

    auto work = queue.takeFor(1s);
    ASSERT_TRUE(work && work->message);
    EXPECT_FALSE(queue.claimIdle()) << "the send thread writes";
    queue.releaseWriter();
    EXPECT_TRUE(queue.claimIdle());
}

TEST(SendQueueTest, theSendThreadFinishesAHandedOverFrameBeforeAnythingQueued)
{
    SendQueue queue(1 << 20);
    queue.open();
    ASSERT_TRUE(queue.claimIdle());
    EXPECT_TRUE(queue.push(messageOf(50))); // queued behind the writer
    EXPECT_FALSE(queue.takeFor(10ms)) << "nothing is taken while another thread writes";

    auto first = messageOf(40);
    const Message* handedOver = first.get();
    Transport::OutgoingFrame frame;
    frame.body = first->bytes();
    frame.written = 12;
    queue.handOver(std::move(first), frame);
    EXPECT_EQ(queue.queuedBytes(), 90u);

    auto work = queue.takeFor(1s);
    ASSERT_TRUE(work && work->frame);
    EXPECT_EQ(work->message.get(), handedOver);
    EXPECT_EQ(work->frame->written, 12u);
    EXPECT_EQ(work->left, 1u);
    queue.releaseWriter();
    work = queue.takeFor(1s);
    ASSERT_TRUE(work && work->message);
    EXPECT_EQ(work->message->size(), 50u);
    EXPECT_FALSE(work->frame);
}

TEST(SendQueueTest, aMessageQueuedBehindADirectWriterWakesTheWaitingSendThreadAtOnce)
{
    // The send thread is woken only when it has work. A message that queued
    // behind another thread's write must still reach it when that writer
    // lets go, not at the end of its idle wait, which here is far beyond
    // the deadline.
    static constexpr auto kIdleWait = 120s; // static: the lambda below uses it without a capture
    constexpr auto kDeadline = 20s;
    constexpr int kRounds = 200;
    SendQueue queue(1 << 20);
    queue.open();
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(queue.claimIdle());
        std::atomic<bool> taking { false };
        auto taken = std::async(std::launch::async, [&queue, &taking] {
            taking = true;
            return queue.takeFor(kIdleWait);
        });
        // Mostly the send thread is asleep in its wait by the time the
        // writer lets go, which is the case that matters.
        while (!taking)
            std::this_thread::yield();
        auto message = messageOf(40);
        const Message* queued = message.get();
        ASSERT_TRUE(queue.push(std::move(message)));
        queue.releaseWriter();
        if (taken.wait_for(kDeadline) != std::future_status::ready) {
            queue.pushStopMarker(); // wakes the taker: the test fails rather than hangs
            FAIL() << "the send thread slept on with a message queued";
        }
        const auto work = taken.get();
        ASSERT_TRUE(work && work->message);
        EXPECT_EQ(work->message.get(), queued);
        queue.releaseWriter();
    }
}

TEST(SendQueueTest, afterTheStopMarkerOrAFailureNobodyWrites)
{
    for (const bool failed : { false, true }) {
        SCOPED_TRACE(failed ? "a failed write" : "the stop marker");
        SendQueue queue(1 << 20);
        queue.open();
        if (failed) {
            ASSERT_TRUE(queue.claimIdle());
            queue.fail();
        } else {
            queue.pushStopMarker();
        }
        auto work = queue.takeFor(1s);
        ASSERT_TRUE(work);
        EXPECT_FALSE(work->message) << "the send thread ends";
        EXPECT_FALSE(queue.claimIdle());
        EXPECT_TRUE(queue.push(messageOf(40))) << "messages still queue, unsent";
        EXPECT_FALSE(queue.claimIdle());
    }
}

} // namespace
