// The process's limited log as the application runs it: lines from worker
// threads reach the log target through the bounded hand-over, pumped at
// idle time on the main thread.

#include <algorithm>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>

#include "LimitedLog.h"
#include "LogCapture.h"
#include "LogHandOverPump.h"
#include "LogParty.h"
#include "WxLoopTest.h"

namespace {

class LimitedLogTest : public WxLoopTest {
protected:
    void afterPump() override { wxTheApp->ProcessIdle(); }

    LogCapture capture;
};

TEST_F(LimitedLogTest, aHandfulOfFaultsGiveOneLineEachInOrder)
{
    for (int n = 1; n <= 5; ++n)
        QV_LOG_LIMITED_ERROR("handful source", "Handful fault %d", n);
    const auto errors = capture.messages(wxLOG_Error);
    EXPECT_EQ(errors,
        (std::vector<std::string> {
            "Handful fault 1", "Handful fault 2", "Handful fault 3", "Handful fault 4", "Handful fault 5" }));
}

TEST_F(LimitedLogTest, aWorkerFloodShowsItsFirstLinesAndThenACountLine)
{
    LogHandOverPump pump { *wxTheApp };
    std::thread worker([] {
        for (int n = 0; n < 100000; ++n)
            QV_LOG_LIMITED_ERROR("flood source", "Flood fault %d", n);
    });
    worker.join();
    ASSERT_TRUE(pumpUntil([&] { return capture.countContaining("more like it in the last second") != 0; }))
        << "no count line came once the second was over";
    EXPECT_EQ(capture.messages(wxLOG_Error).front(), "Flood fault 0");
    // Within a second no more than the rate passes; the flood may have
    // spanned the turn of one.
    EXPECT_GE(capture.countContaining("Flood fault"), LogRateLimiter::kLinesPerWindow);
    EXPECT_LE(capture.countContaining("Flood fault"), 3 * (LogRateLimiter::kLinesPerWindow + 1));
}

TEST_F(LimitedLogTest, linesWaitingForTheMainThreadStayWithinTheBound)
{
    LogHandOverPump pump { *wxTheApp };
    // Each source passes its first second's lines: the bound, not the
    // rate, holds these back, while the main thread does not pump.
    constexpr int kLines = 5000;
    constexpr int kSources = kLines / static_cast<int>(LogRateLimiter::kLinesPerWindow);
    static_assert(kSources < LogRateLimiter::kMaxFollowed);
    std::thread worker([] {
        for (int n = 0; n < kLines; ++n)
            QV_LOG_LIMITED_ERROR("bound source " + std::to_string(n % kSources), "Bound line %d", n);
    });
    worker.join();
    EXPECT_FALSE(LimitedLog::handOver().empty());

    ASSERT_TRUE(pumpUntil([&] { return LimitedLog::handOver().empty(); }));
    EXPECT_EQ(capture.countContaining("Bound line"), LogHandOver::kMaxLines);
    // The rest was counted, not kept.
    EXPECT_EQ(capture.countContaining(
                  "\u2026 and 4,000 more lines of other threads left out while the log fell behind"),
        1u);
}

// Lines of one kind, as they were written and as count lines.
std::size_t plainLinesOf(const LogCapture& capture, const std::string& text)
{
    std::size_t lines = 0;
    for (const std::string& message : capture.texts())
        lines += message.find(text) != std::string::npos && message.find("\u2026 and") == std::string::npos ? 1 : 0;
    return lines;
}

TEST_F(LimitedLogTest, aSourceThatNamesANewKindWithEveryLineGetsNoMoreThroughThanABoundedFew)
{
    LogHandOverPump pump { *wxTheApp };
    constexpr int kLines = 20000;
    std::thread worker([] {
        for (int n = 0; n < kLines; ++n)
            QV_LOG_LIMITED_ERROR_KIND("connection 7", std::to_string(n), "Device %d fault", n);
    });
    worker.join();
    // Each named kind up to the bound, and one for the rest.
    EXPECT_LE(LimitedLog::limiter().followed(), LogRateLimiter::kDetailsPerKind + 1);
    ASSERT_TRUE(pumpUntil([] { return LimitedLog::handOver().empty(); }));
    // The flood may have spanned the turn of a second.
    EXPECT_LE(plainLinesOf(capture, "Device "),
        2 * (LogRateLimiter::kDetailsPerKind + 1) * LogRateLimiter::kLinesPerWindow);
    EXPECT_EQ(capture.countContaining("left out while the log fell behind"), 0u);
}

TEST_F(LimitedLogTest, sourcesPastTheCapShareOneEntryWhoseCountIsWritten)
{
    std::optional<LogHandOverPump> pump { std::in_place, *wxTheApp };
    constexpr int kSources = 5000;
    std::thread worker([] {
        for (int n = 0; n < kSources; ++n)
            QV_LOG_LIMITED_ERROR("party " + std::to_string(n), "Party %d fault", n);
    });
    worker.join();
    EXPECT_LE(LimitedLog::limiter().followed(), LogRateLimiter::kMaxFollowed);
    pump.reset();
    EXPECT_LT(plainLinesOf(capture, "Party "), 2 * LogRateLimiter::kMaxFollowed);
    EXPECT_EQ(capture.countContaining("more lines of further sources in the last second"), 1u);
    EXPECT_EQ(capture.countContaining("left out while the log fell behind"), 0u);
}

TEST_F(LimitedLogTest, ourOwnLinesKeepTheirRoomWhileLimitedLinesFillTheirs)
{
    LogHandOverPump pump { *wxTheApp };
    // Every party at the cap passes its second's lines: far more than the
    // bound, while the main thread does not pump.
    std::thread worker([] {
        for (std::size_t n = 0; n < 10 * LogRateLimiter::kMaxFollowed; ++n)
            QV_LOG_LIMITED_ERROR("party " + std::to_string(n % LogRateLimiter::kMaxFollowed), "Party fault %zu", n);
        EXPECT_TRUE(LimitedLog::handOff(wxLOG_Error, "Our own fault", wxLogRecordInfo()));
    });
    worker.join();
    ASSERT_TRUE(pumpUntil([] { return LimitedLog::handOver().empty(); }));
    EXPECT_EQ(capture.countContaining("Our own fault"), 1u);
    EXPECT_EQ(capture.countContaining("left out while the log fell behind"), 1u);
}

TEST_F(LimitedLogTest, aCountLineComesAfterTheLinesItCountsThoughTheyStillWait)
{
    // Handing over, but nobody pumps yet: the flood's lines wait while its
    // second ends and the sweep writes its count.
    LimitedLog::setHandingOver(true);
    std::thread worker([] {
        for (int n = 0; n < 100; ++n)
            QV_LOG_LIMITED_ERROR("waiting source", "Waiting fault %d", n);
    });
    worker.join();
    // Swept until the kind is forgotten: its count is out by then.
    const bool swept = pumpUntil([] {
        LimitedLog::sweep();
        return LimitedLog::limiter().followed() == 0;
    });
    static_cast<void>(LimitedLog::pump(std::numeric_limits<std::size_t>::max()));
    LimitedLog::setHandingOver(false);
    ASSERT_TRUE(swept);

    const std::vector<std::string> texts = capture.texts();
    const auto first = std::find(texts.begin(), texts.end(), "Waiting fault 0");
    const auto count
        = std::find(texts.begin(), texts.end(), "Waiting fault 9 \u2026 and 90 more like it in the last second");
    ASSERT_NE(first, texts.end());
    ASSERT_NE(count, texts.end());
    EXPECT_LT(first, count);
}

TEST_F(LimitedLogTest, theEndWritesTheCountOfTheSecondItCutsShort)
{
    std::optional<LogHandOverPump> pump { std::in_place, *wxTheApp };
    std::thread worker([] {
        for (int n = 0; n < 100; ++n)
            QV_LOG_LIMITED_ERROR("last second source", "Last second fault %d", n);
    });
    worker.join();
    pump.reset();
    EXPECT_EQ(capture.countContaining("Last second fault"), LogRateLimiter::kLinesPerWindow + 1);
    EXPECT_TRUE(capture.contains(wxString::FromUTF8("Last second fault 9 \u2026 and 90 more like it")));
}

TEST_F(LimitedLogTest, twoPartiesFloodingTheSameLineEachKeepTheirFirstLinesAndCountLine)
{
    std::optional<LogHandOverPump> pump { std::in_place, *wxTheApp };
    // As the main thread serves the requests of two local clients in turn,
    // each of whose records fails in the same shared code.
    for (int n = 0; n < 100; ++n)
        for (const char* client : { "client A", "client B" }) {
            const LogParty party(client);
            QV_LOG_LIMITED_WARNING(LogParty::sourceFor("payload XML"), "Record of %s refused %d", client, n);
        }
    pump.reset();
    for (const char* client : { "client A", "client B" }) {
        SCOPED_TRACE(client);
        const std::string line = std::string("Record of ") + client + " refused ";
        EXPECT_EQ(plainLinesOf(capture, line), LogRateLimiter::kLinesPerWindow);
        EXPECT_TRUE(capture.contains(wxString::FromUTF8(line + "9 \u2026 and 90 more like it")));
    }
}

} // namespace
