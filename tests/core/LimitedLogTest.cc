// The process's limited log as the application runs it: lines from worker
// threads reach the log target through the bounded hand-over, pumped at
// idle time on the main thread.

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>

#include "LimitedLog.h"
#include "LogCapture.h"
#include "LogHandOverPump.h"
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
    // Each source passes its first line: the bound, not the rate, holds
    // these back, while the main thread does not pump.
    constexpr int kLines = 5000;
    std::thread worker([] {
        for (int n = 0; n < kLines; ++n)
            QV_LOG_LIMITED_ERROR("bound source " + std::to_string(n), "Bound line %d", n);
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

} // namespace
