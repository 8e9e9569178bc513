// Plain log lines of the program's worker threads: they reach the main
// thread through the bounded hand-over while the application pumps it,
// and through the toolkit's buffer before it does, in the order they were
// written either way; and a thread that logged leaves nothing behind in
// the toolkit once it has ended.

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring> // for std::strerror
#include <string>
#include <thread>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QV_TEST_SANITIZER_HEAP 1
#endif
#endif
#if defined(QV_TEST_SANITIZER_HEAP)
#include <sanitizer/allocator_interface.h>
#else
#include <malloc.h> // for mallinfo2
#endif

#include <gtest/gtest.h>
#include <wx/app.h>

#include "LimitedLog.h"
#include "LogCapture.h"
#include "LogFront.h"
#include "LogHandOverPump.h"
#include "LoggedThread.h"
#include "WxLoopTest.h"

namespace {

class LogFrontTest : public WxLoopTest {
protected:
    void afterPump() override { wxTheApp->ProcessIdle(); }

    // A few lines of several levels, as a worker writes them in normal
    // running.
    static void logHandful()
    {
        QV_LOG_MESSAGE("Handful line 1");
        QV_LOG_ERROR("Handful line %d", 2);
        QV_LOG_WARNING("Handful line %s", "3");
        QV_LOG_INFO("Handful line 4");
        QV_LOG_ERROR("Handful line 5");
    }

    const std::vector<std::string> kHandful { "Handful line 1", "Handful line 2", "Handful line 3",
        "Handful line 4", "Handful line 5" };
    const std::vector<wxLogLevel> kHandfulLevels { wxLOG_Message, wxLOG_Error, wxLOG_Warning, wxLOG_Info,
        wxLOG_Error };

    std::vector<wxLogLevel> levels() const
    {
        std::vector<wxLogLevel> found;
        for (const LogCapture::Record& record : capture.records())
            found.push_back(record.level);
        return found;
    }

    LogCapture capture;
};

TEST_F(LogFrontTest, plainLinesOfAWorkerWaitWithinTheBoundAndTheRestAreCounted)
{
    LogHandOverPump pump { *wxTheApp };
    // Far more than the bound, as fast as the worker can, while the main
    // thread does not pump: each line would otherwise wait in the
    // toolkit's buffer.
    constexpr std::size_t kLines = 5 * LogHandOver::kMaxLines;
    std::thread worker = startLoggedThread([] {
        for (std::size_t n = 0; n < kLines; ++n)
            QV_LOG_MESSAGE("Plain line %zu", n);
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

TEST_F(LogFrontTest, aHandfulOfPlainLinesArriveInOrderThroughTheHandOver)
{
    LogHandOverPump pump { *wxTheApp };
    std::thread worker = startLoggedThread(&LogFrontTest::logHandful);
    worker.join();
    EXPECT_FALSE(LimitedLog::handOver().empty());

    ASSERT_TRUE(pumpUntil([&] { return capture.countContaining("Handful line") == kHandful.size(); }));
    EXPECT_EQ(capture.texts(), kHandful);
    EXPECT_EQ(levels(), kHandfulLevels);
    EXPECT_EQ(capture.records().front().function, "logHandful");
    EXPECT_EQ(capture.countContaining("left out"), 0u);
}

TEST_F(LogFrontTest, beforeTheHandOverRunsLinesTakeTheToolkitsBufferInOrder)
{
    std::thread worker = startLoggedThread(&LogFrontTest::logHandful);
    worker.join();
    EXPECT_TRUE(LimitedLog::handOver().empty());

    ASSERT_TRUE(pumpUntil([&] { return capture.countContaining("Handful line") == kHandful.size(); }));
    EXPECT_EQ(capture.texts(), kHandful);
    EXPECT_EQ(levels(), kHandfulLevels);
}

TEST_F(LogFrontTest, aWorkersSysErrorLineReadsAsTheToolkitsOwn)
{
    // The toolkit's own line on the main thread, for the text to match.
    errno = ECONNREFUSED;
    wxLogSysError("Cannot reach the server");
    ASSERT_TRUE(pumpUntil([&] { return capture.countContaining("Cannot reach the server") == 1; }));
    const std::string expected = capture.texts().back();
    ASSERT_NE(expected.find(std::strerror(ECONNREFUSED)), std::string::npos);

    LogHandOverPump pump { *wxTheApp };
    std::thread worker = startLoggedThread([] {
        errno = ECONNREFUSED;
        QV_LOG_SYS_ERROR("Cannot reach the %s", "server");
    });
    worker.join();
    ASSERT_TRUE(pumpUntil([&] { return capture.countContaining("Cannot reach the server") == 2; }));
    EXPECT_EQ(capture.texts().back(), expected);
    EXPECT_EQ(capture.records().back().level, wxLOG_Error);
}

// The log target of the case below: it counts what reaches it, and keeps
// nothing per line, so that the heap shows only what the threads left.
class CountingTarget : public wxLog {
public:
    CountingTarget()
        : previous_(wxLog::SetActiveTarget(this))
    {
    }
    ~CountingTarget() override { wxLog::SetActiveTarget(previous_); }

    CountingTarget(const CountingTarget&) = delete;
    CountingTarget& operator=(const CountingTarget&) = delete;
    CountingTarget(CountingTarget&&) = delete;
    CountingTarget& operator=(CountingTarget&&) = delete;

    std::array<std::size_t, wxLOG_Debug + 1> byLevel {};
    std::size_t errnoTexts = 0;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& text, const wxLogRecordInfo&) override
    {
        if (level < byLevel.size())
            ++byLevel[level];
        if (text.Contains(wxString::FromUTF8(std::strerror(ECONNREFUSED))))
            ++errnoTexts;
    }

private:
    wxLog* const previous_;
};

class LogFrontRecordTest : public WxLoopTest {
protected:
    void SetUp() override
    {
        WxLoopTest::SetUp();
        wxLog::SetVerbose(true);
    }
    void TearDown() override
    {
        wxLog::SetVerbose(false);
        WxLoopTest::TearDown();
    }
    void afterPump() override { wxTheApp->ProcessIdle(); }

    static std::size_t heapInUse()
    {
#if defined(QV_TEST_SANITIZER_HEAP)
        return __sanitizer_get_current_allocated_bytes();
#else
        return mallinfo2().uordblks;
#endif
    }

    // One thread of those the program starts per outside event, as a
    // connect attempt that failed logs, through every way a line takes.
    static void logEveryWay(int attempt)
    {
        errno = ECONNREFUSED;
        QV_LOG_SYS_ERROR("Connect attempt %d failed", attempt);
        QV_LOG_ERROR("Connect attempt %d: %s", attempt, std::strerror(ECONNREFUSED));
        QV_LOG_ERROR("Connect attempt %d: %s", attempt, wxSysErrorMsgStr(ECONNREFUSED));
        QV_LOG_WARNING("Connect attempt %d warns", attempt);
        QV_LOG_MESSAGE("Connect attempt %d says", attempt);
        QV_LOG_INFO("Connect attempt %d informs", attempt);
        QV_LOG_VERBOSE("Connect attempt %d details", attempt);
        QV_LOG_DEBUG("Connect attempt %d debugs", attempt);
        QV_LOG_LIMITED_ERROR("connect attempts", "Attempt %d refused", attempt);
        QV_LOG_LIMITED_WARNING("connect attempts", "Attempt %d warns", attempt);
        QV_LOG_LIMITED_MESSAGE("connect attempts", "Attempt %d says", attempt);
        QV_LOG_LIMITED_INFO("connect attempts", "Attempt %d informs", attempt);
        QV_LOG_LIMITED_ERROR_KIND("connect attempts", "refusal", "Attempt %d refused again", attempt);
    }

    // Starts the threads one after the other, as outside events come, and
    // lets the main thread write what each logged before the next starts.
    bool runThreads(int first, int count)
    {
        for (int attempt = first; attempt < first + count; ++attempt) {
            std::thread thread = startLoggedThread(&LogFrontRecordTest::logEveryWay, attempt);
            thread.join();
            if (!pumpUntil([] { return LimitedLog::handOver().empty(); }))
                return false;
        }
        return true;
    }
};

TEST_F(LogFrontRecordTest, threadsThatLogEveryWayLeaveTheToolkitNoRecord)
{
    LogHandOverPump pump { *wxTheApp };
    CountingTarget target;
    // The first threads make what lives once per process: the limiter's
    // record of each kind, the hand-over's blocks.
    ASSERT_TRUE(runThreads(0, 20));
    const std::size_t before = heapInUse();
    constexpr int kThreads = 200;
    ASSERT_TRUE(runThreads(20, kThreads));
    const std::size_t after = heapInUse();

    // The toolkit's record of a thread costs far more than a few bytes:
    // one for each thread would pass this bound.
    const long long grown = static_cast<long long>(after) - static_cast<long long>(before);
    EXPECT_LT(grown, kThreads * 8) << "the heap grew by " << grown << " bytes over " << kThreads << " threads";
    // Every way wrote its lines.
    EXPECT_GE(target.errnoTexts, std::size_t { 3 } * (20 + kThreads));
    EXPECT_GE(target.byLevel[wxLOG_Warning], std::size_t { 20 + kThreads });
    EXPECT_GE(target.byLevel[wxLOG_Message], std::size_t { 20 + kThreads });
    EXPECT_GE(target.byLevel[wxLOG_Info], std::size_t { 2 } * (20 + kThreads));
    EXPECT_GE(target.byLevel[wxLOG_Debug], std::size_t { 20 + kThreads });
}

} // namespace
