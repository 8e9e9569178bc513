#include <algorithm>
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

TEST_F(LogRateLimiterTest, aValueFromTheInputMakesABoundedNumberOfKindsPerSourceAndPlace)
{
    std::size_t passed = 0;
    for (std::size_t n = 0; n < 1000; ++n)
        passed += limiter.admit("connection 1", "iso", std::to_string(n), due) ? 1 : 0;
    // The named kinds up to the bound pass one line each, and the rest
    // share one entry and its rate.
    EXPECT_EQ(passed, LogRateLimiter::kDetailsPerKind + LogRateLimiter::kLinesPerWindow);
    EXPECT_EQ(limiter.followed(), LogRateLimiter::kDetailsPerKind + 1);
    // Another place and another source have their own bound.
    EXPECT_TRUE(limiter.admit("connection 1", "type", "999", due));
    EXPECT_TRUE(limiter.admit("connection 2", "iso", "999", due));

    // Once quiet, the named kinds leave room for new ones.
    now += 1s;
    limiter.sweep(due);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].leftOut, 1000u - passed);
    now += 1s;
    limiter.sweep(due);
    EXPECT_EQ(limiter.followed(), 0u);
    for (std::size_t n = 0; n < LogRateLimiter::kDetailsPerKind; ++n)
        EXPECT_TRUE(limiter.admit("connection 1", "iso", "new " + std::to_string(n), due));
    EXPECT_EQ(limiter.followed(), LogRateLimiter::kDetailsPerKind);
}

TEST_F(LogRateLimiterTest, pastTheCapNewSourcesShareOneEntryThatSaysItIsShared)
{
    EXPECT_EQ(offer("connection 1", "a", 1), 1u);
    std::size_t passed = 0;
    for (std::size_t n = 0; n < 10 * LogRateLimiter::kMaxFollowed; ++n)
        passed += offer("party " + std::to_string(n), "a", 1);
    EXPECT_EQ(limiter.followed(), LogRateLimiter::kMaxFollowed);
    EXPECT_EQ(passed, LogRateLimiter::kMaxFollowed - 2 + LogRateLimiter::kLinesPerWindow);
    // A source followed before the cap keeps its own rate.
    EXPECT_EQ(offer("connection 1", "a", 100), LogRateLimiter::kLinesPerWindow - 1);

    now += 1s;
    limiter.sweep(due);
    ASSERT_EQ(due.size(), 2u);
    const auto shared = std::find_if(due.begin(), due.end(), [](const Summary& summary) { return summary.shared; });
    ASSERT_NE(shared, due.end());
    EXPECT_EQ(LogRateLimiter::summaryLine(*shared),
        "\u2026 and " + LogRateLimiter::groupedCount(10 * LogRateLimiter::kMaxFollowed - passed)
            + " more lines of further sources in the last second");
}

TEST_F(LogRateLimiterTest, theFlushReportsTheSecondsThatHaveNotEnded)
{
    offer("connection 1", "a", 12);
    offer("connection 2", "a", 3);
    now += 500ms;
    limiter.flush(due);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].leftOut, 2u);
    due.clear();
    // Counted once: the same second's later lines stay within its rate and
    // make the next summary.
    EXPECT_EQ(offer("connection 1", "a", 5), 0u);
    limiter.flush(due);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].leftOut, 5u);
}

} // namespace
