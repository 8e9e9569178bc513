#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LogRateLimiter.h"

namespace {

using namespace std::chrono_literals;
using Summary = LogRateLimiter::Summary;

// A limiter on a clock the test moves by hand.
class LogRateLimiterTest : public ::testing::Test {
protected:
    // Offers count lines of that source and kind; how many were let
    // through. Each passed line is remembered with its number.
    std::size_t offer(const std::string& source, const std::string& kind, std::size_t count)
    {
        std::size_t passed = 0;
        for (std::size_t n = 0; n < count; ++n) {
            if (!limiter.admit(source, kind, due))
                continue;
            ++passed;
            limiter.remember(source, kind, 1, source + " line " + std::to_string(n));
        }
        return passed;
    }

    std::chrono::steady_clock::time_point now {};
    LogRateLimiter limiter { [this] { return now; } };
    std::vector<Summary> due;
};

TEST_F(LogRateLimiterTest, aFewLinesEachPassWithoutASummary)
{
    EXPECT_EQ(offer("connection 1", "a", 5), 5u);
    now += 5s;
    limiter.sweep(due);
    EXPECT_TRUE(due.empty());
    // Quiet for a whole second: forgotten, so sources that went leave
    // nothing behind.
    EXPECT_EQ(limiter.followed(), 0u);
}

TEST_F(LogRateLimiterTest, aFloodPassesTheFirstLinesOfEachSecondAndCountsTheRest)
{
    EXPECT_EQ(offer("connection 1", "a", 50000), LogRateLimiter::kLinesPerWindow);
    ASSERT_TRUE(due.empty()) << "no summary before the second is over";

    now += 1s;
    // The next line of the kind starts a new second, after the summary of
    // the last one.
    EXPECT_EQ(offer("connection 1", "a", 3), 3u);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].leftOut, 50000u - LogRateLimiter::kLinesPerWindow);
    EXPECT_EQ(due[0].level, 1u);
    EXPECT_EQ(LogRateLimiter::summaryLine(due[0]),
        "connection 1 line 9 \u2026 and 49,990 more like it in the last second");
}

TEST_F(LogRateLimiterTest, theSweepReportsAFloodThatHasStopped)
{
    offer("connection 1", "a", 12);
    now += 999ms;
    limiter.sweep(due);
    EXPECT_TRUE(due.empty()) << "the second is not over yet";

    now += 1ms;
    limiter.sweep(due);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].leftOut, 2u);
    due.clear();
    // Reported once; the next quiet second forgets the kind.
    now += 1s;
    limiter.sweep(due);
    EXPECT_TRUE(due.empty());
    EXPECT_EQ(limiter.followed(), 0u);
}

TEST_F(LogRateLimiterTest, sourcesAndKindsHaveTheirOwnRates)
{
    struct Row {
        const char* name;
        const char* source;
        const char* kind;
    };
    offer("connection 1", "a", 100);
    for (const Row& row : {
             Row { .name = "same source, other kind", .source = "connection 1", .kind = "b" },
             Row { .name = "other source, same kind", .source = "connection 2", .kind = "a" },
         }) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(offer(row.source, row.kind, 100), LogRateLimiter::kLinesPerWindow);
    }
    now += 1s;
    limiter.sweep(due);
    EXPECT_EQ(due.size(), 3u);
}

TEST_F(LogRateLimiterTest, countsAreGroupedInThousands)
{
    struct Row {
        const char* name;
        std::uint64_t count;
        const char* text;
    };
    for (const Row& row : {
             Row { .name = "small", .count = 7, .text = "7" },
             Row { .name = "thousand", .count = 1000, .text = "1,000" },
             Row { .name = "large", .count = 1234567890, .text = "1,234,567,890" },
         }) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(LogRateLimiter::groupedCount(row.count), row.text);
    }
}

} // namespace
