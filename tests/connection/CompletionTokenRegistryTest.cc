/*
 * Tests a registry that maps tokens to routines: add() hands out a token, run() calls the routine
 * behind it and tells whether there was one, and remove() ends the token. The cases cover unknown
 * tokens, a routine that removes its own entry, and four threads working on one registry.
 */
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CompletionTokenRegistry.h"
#include "Message.h"
#include "MessageType.h"

namespace {

TEST(CompletionTokenRegistryTest, runsOnlyTheRoutineOfARegisteredToken)
{
    CompletionTokenRegistry registry;
    std::vector<std::uint32_t> seen;
    const std::uint64_t token
        = registry.add([&seen](const Message& reply) { seen.push_back(reply.deviceAddress()); });
    // Zero must not be handed out, because the loop below uses it as a key that finds nothing.
    ASSERT_NE(token, 0u);
    const auto reply = Message::create(MSG_ASYNC_CTRL_TRANSFER_ACK, 4);
    reply->setDeviceAddress(17);

    EXPECT_TRUE(registry.run(token, *reply));
    // Zero and any value a server might echo back that we never handed out
    // are keys that find nothing.
    for (const std::uint64_t unknown :
        { std::uint64_t { 0 }, token + 1, ~std::uint64_t { 0 }, reinterpret_cast<std::uint64_t>(&seen) })
        EXPECT_FALSE(registry.run(unknown, *reply)) << unknown;
    registry.remove(token);
    EXPECT_FALSE(registry.run(token, *reply));
    // A single 17 shows that the five failed runs, four with unknown keys and one after the
    // removal, called nothing.
    EXPECT_EQ(seen, std::vector<std::uint32_t> { 17 });
}

TEST(CompletionTokenRegistryTest, aRoutineMayRemoveItselfWhileItRuns)
{
    CompletionTokenRegistry registry;
    // Declared before add() because the routine captures it by reference and needs the value
    // assigned after add() returns.
    std::uint64_t token = 0;
    int runs = 0;
    token = registry.add([&](const Message&) {
        ++runs;
        registry.remove(token);
    });
    const auto reply = Message::create(MSG_ASYNC_CTRL_TRANSFER_ACK, 4);
    EXPECT_TRUE(registry.run(token, *reply));
    EXPECT_FALSE(registry.run(token, *reply));
    EXPECT_EQ(runs, 1);
}

TEST(CompletionTokenRegistryTest, threadsAddRunAndRemoveAtOnce)
{
    CompletionTokenRegistry registry;
    std::atomic<int> runs { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            const auto reply = Message::create(MSG_ASYNC_CTRL_TRANSFER_ACK, 4);
            for (int i = 0; i < 500; ++i) {
                const std::uint64_t token = registry.add([&runs](const Message&) { ++runs; });
                EXPECT_TRUE(registry.run(token, *reply));
                registry.remove(token);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Four threads of 500 rounds give 2000, so a lost or doubled call changes the sum.
    EXPECT_EQ(runs.load(), 2000);
}

} // namespace
