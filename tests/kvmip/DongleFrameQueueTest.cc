// The queue between a dongle's I/O thread and its dispatcher: a push never
// waits, and a producer that asks for room is held back while the queue
// holds its bound, until the consumer has taken half of it or the end
// marker has come.

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "DongleFrame.h"
#include "DongleFrameQueue.h"

namespace {

using namespace std::chrono_literals;

// The limit of every wait that should end; when all is well it ends long
// before.
constexpr auto kFrameQueueLimit = 10s;
// Long enough for a wait that should go on to have ended, were it to.
constexpr auto kFrameQueueQuietSpell = 200ms;

void pushFrame(DongleFrameQueue& queue, std::uint8_t id)
{
    queue.push(DongleFrame::make(id, nullptr, 0));
}

// The id of the front frame; -1 for none, -2 for the end marker.
int popId(DongleFrameQueue& queue)
{
    std::optional<std::unique_ptr<DongleFrame>> entry = queue.pop(kFrameQueueLimit);
    if (!entry)
        return -1;
    return *entry ? (*entry)->id : -2;
}

// A wait for room on its own thread.
std::future<bool> waitForRoomAside(DongleFrameQueue& queue)
{
    return std::async(std::launch::async, [&queue] { return queue.waitForRoom(kFrameQueueLimit); });
}

TEST(DongleFrameQueueTest, aProducerBelowTheBoundHasRoomAtOnce)
{
    DongleFrameQueue queue(4);
    for (std::uint8_t id = 1; id <= 3; ++id)
        pushFrame(queue, id);
    EXPECT_TRUE(queue.waitForRoom(0ms));
}

TEST(DongleFrameQueueTest, pushesGoPastTheBoundWithoutWaitingAndKeepTheirOrder)
{
    DongleFrameQueue queue(2);
    for (std::uint8_t id = 1; id <= 5; ++id)
        pushFrame(queue, id);
    EXPECT_FALSE(queue.waitForRoom(0ms));
    for (int id = 1; id <= 5; ++id)
        EXPECT_EQ(popId(queue), id);
}

TEST(DongleFrameQueueTest, aProducerHeldBackWaitsUntilTheConsumerHasTakenHalfTheBound)
{
    DongleFrameQueue queue(4);
    for (std::uint8_t id = 1; id <= 4; ++id)
        pushFrame(queue, id);
    std::future<bool> room = waitForRoomAside(queue);
    EXPECT_EQ(room.wait_for(kFrameQueueQuietSpell), std::future_status::timeout)
        << "the producer did not wait";

    // One frame taken leaves three: not yet half the bound.
    EXPECT_EQ(popId(queue), 1);
    EXPECT_EQ(room.wait_for(kFrameQueueQuietSpell), std::future_status::timeout)
        << "the producer went on before half the bound was free";
    EXPECT_EQ(popId(queue), 2);
    ASSERT_EQ(room.wait_for(kFrameQueueLimit), std::future_status::ready);
    EXPECT_TRUE(room.get());
    EXPECT_EQ(popId(queue), 3);
    EXPECT_EQ(popId(queue), 4);
}

TEST(DongleFrameQueueTest, theEndMarkerEndsTheWaitForRoomUntilTheQueueIsCleared)
{
    DongleFrameQueue queue(2);
    pushFrame(queue, 1);
    pushFrame(queue, 2);
    std::future<bool> room = waitForRoomAside(queue);
    EXPECT_EQ(room.wait_for(kFrameQueueQuietSpell), std::future_status::timeout)
        << "the producer did not wait";

    // The consumer takes nothing behind the marker: waiting for it would
    // never end.
    queue.push(nullptr);
    ASSERT_EQ(room.wait_for(kFrameQueueLimit), std::future_status::ready)
        << "the marker did not wake the producer";
    EXPECT_TRUE(room.get());
    pushFrame(queue, 3);
    EXPECT_TRUE(queue.waitForRoom(0ms));

    // A cleared queue serves the next link, whose producer is held back
    // again.
    queue.clear();
    pushFrame(queue, 4);
    pushFrame(queue, 5);
    EXPECT_FALSE(queue.waitForRoom(0ms));
    EXPECT_EQ(popId(queue), 4);
}

} // namespace
