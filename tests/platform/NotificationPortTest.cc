#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "NotificationPort.h"

namespace {

using namespace std::chrono_literals;

TEST(NotificationPortTest, aTurnRunsWhatWaitsOnTheCallingThreadInPostingOrder)
{
    NotificationPort port;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::thread poster([&] {
        for (int i = 0; i < 3; ++i) {
            port.post([&, i] {
                order.push_back(i);
                threads.push_back(std::this_thread::get_id());
            });
        }
    });
    poster.join();

    EXPECT_EQ(port.runFor(0ms), 3u);
    EXPECT_EQ(order, (std::vector<int> { 0, 1, 2 }));
    EXPECT_EQ(threads, std::vector<std::thread::id>(3, std::this_thread::get_id()));
    EXPECT_EQ(port.runFor(1ms), 0u) << "a turn with nothing posted runs nothing";
}

TEST(NotificationPortTest, aPostFromAnotherThreadEndsAWaitingTurn)
{
    NotificationPort port;
    int delivered = 0;
    std::thread poster([&] { port.post([&] { ++delivered; }); });
    // The limit is far beyond any scheduling delay: a lost wake-up fails the
    // test after it instead of passing by luck.
    const std::size_t ran = port.runFor(10s);
    poster.join();
    EXPECT_EQ(ran, 1u);
    EXPECT_EQ(delivered, 1);
}

TEST(NotificationPortTest, whatADeliveryPostsWaitsForTheNextTurn)
{
    NotificationPort port;
    std::vector<int> order;
    port.post([&] {
        order.push_back(1);
        port.post([&] { order.push_back(2); });
    });

    EXPECT_EQ(port.runFor(0ms), 1u);
    EXPECT_EQ(order, std::vector<int> { 1 });
    EXPECT_EQ(port.runFor(0ms), 1u);
    EXPECT_EQ(order, (std::vector<int> { 1, 2 }));
}

// Runs one turn with a long limit on a thread of its own and waits a far
// shorter budget for it to end: true when the turn ended in time, so a
// wake-up that does not work fails the test instead of passing late.
bool turnEndsEarly(NotificationPort& port, const std::function<void()>& whileTurning = {})
{
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::size_t delivered = 0;
    std::thread turner([&] {
        const std::size_t ran = port.runFor(60s);
        std::lock_guard lock(mutex);
        delivered = ran;
        done = true;
        ended.notify_one();
    });
    if (whileTurning)
        whileTurning();
    std::unique_lock lock(mutex);
    const bool early = ended.wait_for(lock, 10s, [&] { return done; });
    lock.unlock();
    turner.join();
    EXPECT_EQ(delivered, 0u) << "a wake-up delivers nothing";
    return early;
}

TEST(NotificationPortTest, aWakeUpEndsTheRunningTurnOrElseTheNextOne)
{
    NotificationPort port;
    EXPECT_TRUE(turnEndsEarly(port, [&] { port.wakeUp(); })) << "the running turn";

    port.wakeUp();
    EXPECT_TRUE(turnEndsEarly(port)) << "a wake-up before the turn is kept for it";
}

} // namespace
