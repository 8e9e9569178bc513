/*
 * Exercises a bounded queue between a producer and a consumer: when a push has to wait, what lets
 * it go on, and what shutting or discarding does to waiting and queued entries. The test thread is
 * the consumer, while a push expected to block runs on its own thread as a PendingPush, whose
 * future shows whether it has returned.
 */
#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "WorkQueue.h"

namespace {

using namespace std::chrono_literals;
using Queue = WorkQueue<std::unique_ptr<int>>;

constexpr auto kQueueWaitLimit = 10s;

// A push on its own thread, and whether it has returned (and with what).
struct PendingPush {
    // std::launch::async forces a thread of its own; a deferred call would not start until get(),
    // and wait_for would never report it ready.
    PendingPush(Queue& queue, int value, std::size_t weight)
        : done(std::async(std::launch::async,
            [&queue, value, weight] { return queue.push(std::make_unique<int>(value), weight); }))
    {
    }
    [[nodiscard]] bool returnedWithin(std::chrono::milliseconds limit) const
    {
        return done.wait_for(limit) == std::future_status::ready;
    }
    // Destroying a future from std::async waits for its thread, so a PendingPush must be declared
    // after the queue it refers to, which then outlives the push.
    std::future<bool> done;
};

int popValue(Queue& queue)
{
    auto taken = queue.popFor(kQueueWaitLimit);
    // Both a timeout and an entry with a null item give -1, so the tests that expect the stop
    // marker call popFor themselves.
    return taken && taken->item ? *taken->item : -1;
}

TEST(WorkQueueTest, aFullQueueHoldsTheProducerUntilTheConsumerMakesRoomAndKeepsTheOrder)
{
    struct Row {
        const char* name;
        std::size_t entries;
        std::size_t bytes;
        std::size_t weight; // of every push
    };
    // Full by count, then full by weight: two entries fit either way.
    for (const Row row : { Row { "ByCount", 2, 1000, 10 }, Row { "ByWeight", 100, 25, 10 } }) {
        // By weight, 10 + 10 = 20 fits into 25 and a third push would make 30; by count, the third
        // entry exceeds 2.
        SCOPED_TRACE(row.name);
        Queue queue(row.entries, row.bytes);
        ASSERT_TRUE(queue.push(std::make_unique<int>(1), row.weight));
        ASSERT_TRUE(queue.push(std::make_unique<int>(2), row.weight));
        PendingPush third(queue, 3, row.weight);
        EXPECT_FALSE(third.returnedWithin(200ms)) << "the third push did not wait";
        EXPECT_EQ(popValue(queue), 1);
        ASSERT_TRUE(third.returnedWithin(kQueueWaitLimit));
        EXPECT_TRUE(third.done.get());
        EXPECT_EQ(popValue(queue), 2);
        EXPECT_EQ(popValue(queue), 3);
        EXPECT_EQ(queue.weight(), 0u);
    }
}

TEST(WorkQueueTest, anEntryHeavierThanTheWholeBoundStillGoesIntoAnEmptyQueue)
{
    Queue queue(10, 100);
    // Weight 1000 exceeds the bound of 100, but waiting could never make it fit. Afterwards even a
    // weight of 1 has to wait.
    ASSERT_TRUE(queue.push(std::make_unique<int>(1), 1000));
    PendingPush next(queue, 2, 1);
    EXPECT_FALSE(next.returnedWithin(200ms));
    EXPECT_EQ(popValue(queue), 1);
    ASSERT_TRUE(next.returnedWithin(kQueueWaitLimit));
    EXPECT_EQ(popValue(queue), 2);
}

TEST(WorkQueueTest, shutEndsAWaitingPushRefusesLaterOnesAndLetsTheStopMarkerIn)
{
    Queue queue(1, 1000);
    ASSERT_TRUE(queue.push(std::make_unique<int>(1), 1));
    PendingPush waiting(queue, 2, 1);
    EXPECT_FALSE(waiting.returnedWithin(200ms));
    queue.shut();
    ASSERT_TRUE(waiting.returnedWithin(kQueueWaitLimit)) << "shut did not wake the producer";
    EXPECT_FALSE(waiting.done.get());
    EXPECT_FALSE(queue.push(std::make_unique<int>(3), 1));
    // The marker must get in although the queue is shut and its single place is still taken by
    // entry 1.
    queue.pushStopMarker();
    // What was queued before stays for the consumer, then the marker.
    EXPECT_EQ(popValue(queue), 1);
    auto marker = queue.popFor(kQueueWaitLimit);
    ASSERT_TRUE(marker);
    EXPECT_FALSE(marker->item);
    EXPECT_EQ(queue.size(), 0u);
}

TEST(WorkQueueTest, discardingFreesWhatWaitsUnreadKeepsTheStopMarkerAndMakesRoom)
{
    Queue queue(3, 1000);
    ASSERT_TRUE(queue.push(std::make_unique<int>(1), 10));
    // The marker fills one of the three places but adds no weight: after the discard only the 5 of
    // the push behind it is left.
    queue.pushStopMarker();
    ASSERT_TRUE(queue.push(std::make_unique<int>(2), 20));
    PendingPush behind(queue, 3, 5); // the queue is full

    queue.discardQueued();
    ASSERT_TRUE(behind.returnedWithin(kQueueWaitLimit)) << "discarding did not make room";
    EXPECT_TRUE(behind.done.get());
    EXPECT_EQ(queue.weight(), 5u);
    auto marker = queue.popFor(kQueueWaitLimit);
    ASSERT_TRUE(marker);
    EXPECT_FALSE(marker->item);
    EXPECT_EQ(popValue(queue), 3);
    EXPECT_EQ(queue.size(), 0u);
}

TEST(WorkQueueTest, anUnboundedQueueNeverWaits)
{
    Queue queue;
    // Nobody pops here, so a push that waited would hang the test.
    for (int i = 0; i < 10000; ++i)
        ASSERT_TRUE(queue.push(std::make_unique<int>(i), 1 << 20));
    EXPECT_EQ(queue.size(), 10000u);
}

} // namespace
