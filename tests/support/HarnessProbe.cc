// Cases that misbehave on purpose, each run alone by the harness's own
// tests: one hangs, one skips, one leaves a thread running, and some start
// a program of theirs that does not end by itself, or ends by a report.

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h> // for SYS_pidfd_open
#include <unistd.h> // for pause

#include <chrono>
#include <cstdlib> // for getenv
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ChildEndingLine.h"
#include "ChildProcess.h"
#include "LoggedThread.h"

namespace {

using namespace std::chrono_literals;

// Reachable to the end, so the leak check says nothing of it; the process
// ends while it still runs.
std::thread* leftRunning = nullptr;

// Waits for a signal that never comes, as a hung case waits for a reply.
void hang()
{
    for (;;)
        ::pause();
}

// Until the process has ended, not only closed its output (which it does
// as it starts to end); without reaping it.
void waitUntilEnded(pid_t pid)
{
    const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    ASSERT_GE(process, 0);
    pollfd entry { .fd = process, .events = POLLIN, .revents = 0 };
    EXPECT_EQ(::poll(&entry, 1, 30000), 1);
    ::close(process);
}

TEST(HarnessProbe, runsPastItsLimit)
{
    hang();
}

TEST(HarnessProbe, skips)
{
    GTEST_SKIP() << "no such device here";
}

TEST(HarnessProbe, leavesAThreadRunning)
{
    leftRunning = new std::thread(startLoggedThread(hang));
}

} // namespace

TEST(HarnessProbe, waitsForAChildThatCrashes)
{
    ChildProcess child({ "/bin/sh", "-c", "kill -SEGV $$" });
    EXPECT_EQ(child.wait(), -1);
}

TEST(HarnessProbe, waitsForAChildThatAborts)
{
    ChildProcess child({ "/bin/sh", "-c", "kill -ABRT $$" });
    EXPECT_EQ(child.wait(), -1);
}

TEST(HarnessProbe, waitsForAChildPastItsLimit)
{
    ChildProcess child({ "/bin/sh", "-c", "exec sleep 60" });
    EXPECT_EQ(child.wait(100ms), -1);
}

TEST(HarnessProbe, waitsForAChildItEnded)
{
    ChildProcess child({ "/bin/sh", "-c", "exec sleep 60" });
    child.sendSignal(SIGTERM);
    EXPECT_EQ(child.wait(), -1);
}

TEST(HarnessProbe, waitsForAChildThatExits)
{
    ChildProcess child({ "/bin/sh", "-c", "exit 3" });
    EXPECT_EQ(child.wait(), 3);
}

TEST(HarnessProbe, waitsForAChildWhoseOwnChildHoldsItsOutput)
{
    ChildProcess child({ "/bin/sh", "-c", "sleep 60 & exit 0" });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(child.wait(10s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(HarnessProbe, waitsForAChildThatClosesItsOutputAndHangs)
{
    ChildProcess child({ "/bin/sh", "-c", "exec >/dev/null 2>&1; exec sleep 60" });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(child.wait(100ms), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST(HarnessProbe, readsTheOutputOfAChildThatAborts)
{
    ChildProcess child({ "/bin/sh", "-c", "kill -ABRT $$" });
    EXPECT_FALSE(child.waitForOutput("never written"));
}

// The signal reaches a process that has already ended by the same signal
// of its own: the test did not end it.
TEST(HarnessProbe, signalsAChildThatHadEndedByThatSignal)
{
    ChildProcess child({ "/bin/sh", "-c", "kill -TERM $$" });
    waitUntilEnded(child.pid());
    child.sendSignal(SIGTERM);
    EXPECT_EQ(child.wait(), -1);
}

// Starts the sanitizer probe with the fault of QV_PROBE_FAULT and then, as
// QV_PROBE_WAY says, waits for it, only reads its output, or destroys the
// object once the probe has ended.
TEST(HarnessProbe, startsASanitizedChild)
{
    const char* fault = std::getenv("QV_PROBE_FAULT");
    const char* way = std::getenv("QV_PROBE_WAY");
    ASSERT_TRUE(fault != nullptr && way != nullptr);
    ChildProcess child({ QV_SANITIZER_PROBE, fault });
    const std::string chosen = way;
    if (chosen == "waits") {
        EXPECT_EQ(child.wait(), kSanitizerReportStatus) << child.output();
    } else if (chosen == "reads") {
        EXPECT_FALSE(child.waitForOutput("never written", 30s)) << child.output();
    } else {
        ASSERT_EQ(chosen, "destroys");
        waitUntilEnded(child.pid());
    }
}
