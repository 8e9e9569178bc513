// Plain log lines of the program's worker threads, which install a thread
// target of their own: they reach the main thread through the bounded
// hand-over while the application pumps it, and through the toolkit's
// buffer before it does, in the order they were written either way.

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>

#include "LimitedLog.h"
#include "LogCapture.h"
#include "LogHandOverPump.h"
#include "LoggedThread.h"
#include "WxLoopTest.h"

namespace {

class ThreadLogTargetTest : public WxLoopTest {
protected:
    void afterPump() override { wxTheApp->ProcessIdle(); }

    // A few lines of several levels, as a worker writes them in normal
    // running.
    static void logHandful()
    {
        wxLogMessage("Handful line 1");
        wxLogError("Handful line 2");
        wxLogWarning("Handful line 3");
        wxLogMessage("Handful line 4");
        wxLogError("Handful line 5");
    }

    const std::vector<std::string> kHandful { "Handful line 1", "Handful line 2", "Handful line 3",
        "Handful line 4", "Handful line 5" };

    LogCapture capture;
};

TEST_F(ThreadLogTargetTest, plainLinesOfAWorkerWaitWithinTheBoundAndTheRestAreCounted)
{
    LogHandOverPump pump { *wxTheApp };
    // Far more than the bound, as fast as the worker can, while the main
    // thread does not pump: without the thread's target each line would
    // wait in the toolkit's buffer.
    constexpr std::size_t kLines = 5 * LogHandOver::kMaxLines;
    std::thread worker = startLoggedThread([] {
        for (std::size_t n = 0; n < kLines; ++n)
            wxLogMessage("Plain line %zu", n);
    });
    worker.join();

    ASSERT_TRUE(pumpUntil([&] {
        return LimitedLog::handOver().empty() && capture.countContaining("more lines of other") != 0;
    }));
    EXPECT_EQ(capture.countContaining("Plain line"), LogHandOver::kMaxLines);
    EXPECT_EQ(capture.messages(wxLOG_Message).front(), "Plain line 0");
    EXPECT_EQ(capture.countContaining(
                  "\u2026 and 4,000 more lines of other threads left out while the log fell behind"),
        1u);
}

TEST_F(ThreadLogTargetTest, aHandfulOfPlainLinesArriveInOrderThroughTheHandOver)
{
    LogHandOverPump pump { *wxTheApp };
    std::thread worker = startLoggedThread(&ThreadLogTargetTest::logHandful);
    worker.join();
    EXPECT_FALSE(LimitedLog::handOver().empty());

    ASSERT_TRUE(pumpUntil([&] { return capture.countContaining("Handful line") == kHandful.size(); }));
    EXPECT_EQ(capture.texts(), kHandful);
    EXPECT_EQ(capture.countContaining("left out"), 0u);
}

TEST_F(ThreadLogTargetTest, beforeTheHandOverRunsLinesTakeTheToolkitsBufferInOrder)
{
    std::thread worker = startLoggedThread(&ThreadLogTargetTest::logHandful);
    worker.join();
    EXPECT_TRUE(LimitedLog::handOver().empty());

    ASSERT_TRUE(pumpUntil([&] { return capture.countContaining("Handful line") == kHandful.size(); }));
    EXPECT_EQ(capture.texts(), kHandful);
}

TEST_F(ThreadLogTargetTest, theThreadsEarlierTargetComesBackWhenItGoes)
{
    // The toolkit tells a thread's target only by swapping it.
    const auto currentTarget = [] {
        wxLog* const target = wxLog::SetThreadActiveTarget(nullptr);
        wxLog::SetThreadActiveTarget(target);
        return target;
    };
    std::thread worker = startLoggedThread([&] {
        wxLog* const installed = currentTarget();
        EXPECT_NE(installed, nullptr);
        {
            const ThreadLogTarget inner;
            EXPECT_EQ(currentTarget(), &inner);
        }
        EXPECT_EQ(currentTarget(), installed);
    });
    worker.join();
    std::thread plain([&] { EXPECT_EQ(currentTarget(), nullptr); });
    plain.join();
}

} // namespace
