/*
 * Tests the random generator and the key pair that draws from it. The generator tests cover
 * seeding, a failing entropy source, drawing without a seed and drawing from several threads. The
 * key pair tests follow the order the class needs: seed the generator, load the group, generate,
 * then exchange public keys and agree.
 */
#include "RendezvousRandom.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

#include <mbedtls/entropy.h>

#include "RendezvousKeyPair.h"

namespace {

// Fails on every call, so seeding with it cannot succeed.
int failingSource(void*, unsigned char*, std::size_t)
{
    return MBEDTLS_ERR_ENTROPY_SOURCE_FAILED;
}

struct LogLines {
    std::vector<std::string> lines;
    // The returned function points back at this object, so it must not be called after the
    // LogLines is gone.
    std::function<void(const std::string&)> writer()
    {
        return [this](const std::string& text) { lines.push_back(text); };
    }
};

TEST(RendezvousRandomTest, seedsOnceAndDrawsDifferentBytes)
{
    RendezvousRandom random;
    LogLines log;
    ASSERT_EQ(random.seed(log.writer()), 0);
    // Seeding again is allowed and reports success again.
    EXPECT_EQ(random.seed(log.writer()), 0);
    std::array<std::uint8_t, 32> first {};
    std::array<std::uint8_t, 32> second {};
    ASSERT_EQ(random.fill(first), 0);
    ASSERT_EQ(random.fill(second), 0);
    // Two 32-byte draws matching by chance is too unlikely to matter, so equality would mean
    // repeated output.
    EXPECT_NE(first, second);
    EXPECT_TRUE(log.lines.empty());
}

TEST(RendezvousRandomTest, seedingFailureIsLoggedOnceAndDrawsAreRefused)
{
    RendezvousRandom random(failingSource, nullptr);
    LogLines log;
    const int error = random.seed(log.writer());
    ASSERT_NE(error, 0);
    // The second call returns the same error but adds no line, which the size check below
    // confirms.
    EXPECT_EQ(random.seed(log.writer()), error);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "Error " + std::to_string(error) + " initializing entropy");
    std::array<std::uint8_t, 8> bytes {};
    EXPECT_NE(random.fill(bytes), 0);
}

TEST(RendezvousRandomTest, anUnseededGeneratorRefusesToDraw)
{
    RendezvousRandom random;
    std::array<std::uint8_t, 8> bytes {};
    EXPECT_NE(random.fill(bytes), 0);
}

TEST(RendezvousRandomTest, threadsDrawingAtOnceAllGetBytes)
{
    RendezvousRandom random;
    // An empty log function is accepted when seeding succeeds.
    ASSERT_EQ(random.seed({}), 0);
    constexpr int kThreads = 4;
    constexpr int kDraws = 200;
    // Each thread counts in its own slot, so no lock is needed, and the slots are read only after
    // the joins. Failures are counted instead of asserted inside the threads.
    std::array<int, kThreads> failures {};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&random, &failures, t] {
            // Four threads with 200 draws each make 800 calls on one shared generator.
            for (int i = 0; i < kDraws; ++i) {
                std::array<std::uint8_t, 48> bytes {};
                if (random.fill(bytes) != 0)
                    ++failures[static_cast<std::size_t>(t)];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures, (std::array<int, kThreads> {}));
}

TEST(RendezvousKeyPairTest, twoPairsAgreeOnOneKey)
{
    RendezvousRandom random;
    ASSERT_EQ(random.seed({}), 0);
    RendezvousKeyPair alice;
    RendezvousKeyPair bob;
    RendezvousDatagram::Key alicePublic {};
    RendezvousDatagram::Key bobPublic {};
    for (auto* pair : { &alice, &bob }) {
        // The group has to be loaded before a key can be generated in it.
        ASSERT_EQ(pair->loadGroup(), 0);
        ASSERT_EQ(pair->generate(random), 0);
    }
    ASSERT_EQ(alice.writePublicKey(alicePublic), 0);
    ASSERT_EQ(bob.writePublicKey(bobPublic), 0);
    RendezvousDatagram::Key aliceKey {};
    RendezvousDatagram::Key bobKey {};
    ASSERT_EQ(alice.agree(bobPublic, random, aliceKey), 0);
    ASSERT_EQ(bob.agree(alicePublic, random, bobKey), 0);
    EXPECT_EQ(aliceKey, bobKey);
    // Two keys left at zero would also be equal, so this shows that agree really wrote one.
    EXPECT_NE(aliceKey, RendezvousDatagram::Key {});
}

TEST(RendezvousKeyPairTest, refusesPointsThatGiveAPredictableKey)
{
    RendezvousRandom random;
    ASSERT_EQ(random.seed({}), 0);
    RendezvousKeyPair pair;
    ASSERT_EQ(pair.loadGroup(), 0);
    ASSERT_EQ(pair.generate(random), 0);
    // The refused inputs are a key of all zeros and one whose last byte alone is 1.
    RendezvousDatagram::Key one {};
    one.back() = 1;
    for (const RendezvousDatagram::Key& bad : { RendezvousDatagram::Key {}, one }) {
        RendezvousDatagram::Key key {};
        // Filled with a marker so that a write to the output on failure would be seen.
        key.fill(0xaa);
        EXPECT_NE(pair.agree(bad, random, key), 0);
        EXPECT_EQ(key[0], 0xaa); // left alone
    }
}

TEST(RendezvousKeyPairTest, generatingFailsWithAnUnseededGenerator)
{
    RendezvousRandom random;
    RendezvousKeyPair pair;
    // With the group loaded, the missing seed is the only reason left for generate to fail.
    ASSERT_EQ(pair.loadGroup(), 0);
    EXPECT_NE(pair.generate(random), 0);
}

} // namespace
