// Cases that misbehave on purpose, each run alone by the harness's own
// tests: one hangs, one skips, one leaves a thread running, and some start
// a program of theirs that does not end by itself, or ends by a report.

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h> // for SYS_pidfd_open
#include <sys/wait.h>
#include <unistd.h> // for pause, _exit

#include <chrono>
#include <cstdlib> // for getenv
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ChildEndingLine.h"
#include "ChildProcess.h"
#include "LoggedThread.h"
#include "PythonPeer.h"

extern char** environ;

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

// As code under test that ends the process where it should not: the cases
// after it never run, and its status says nothing of them.
TEST(HarnessProbe, endsInTheMiddleOfACase)
{
    ::_exit(0);
}

TEST(HarnessProbe, throwsOutOfTheCodeUnderTest)
{
    throw std::runtime_error("out of the code under test");
}

// Starts the sanitizer probe with a leak as the product starts a program
// (no object of the tests' around it), waits for it and drops its status,
// as a careless caller would: only its report tells.
TEST(HarnessProbe, startsAProgramAndDropsItsStatus)
{
    char program[] = QV_SANITIZER_PROBE;
    char fault[] = "leak";
    char* arguments[] = { program, fault, nullptr };
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, program, nullptr, nullptr, arguments, environ), 0);
    ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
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

TEST(HarnessProbe, waitsForAChildThatLeavesAThreadRunning)
{
    ChildProcess child({ "/bin/sh", "-c", "echo 'thread still running at the end of main: 42 worker' >&2; exit 70" });
    EXPECT_EQ(child.wait(), kThreadsLeftRunningStatus);
}

TEST(HarnessProbe, waitsForAPythonPeerThatRaises)
{
    ChildProcess child({ "/usr/bin/python3", "-c", "raise RuntimeError('the peer broke')" });
    EXPECT_EQ(child.wait(), 1);
}

TEST(HarnessProbe, letsGoOfARunningChild)
{
    const auto started = std::chrono::steady_clock::now();
    {
        ChildProcess child({ "/bin/sh", "-c", "echo up; exec sleep 60" });
        EXPECT_TRUE(child.waitForOutput("up"));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

TEST(HarnessProbe, letsGoOfAStoppedChild)
{
    ChildProcess child({ "/bin/sh", "-c", "echo up; exec sleep 60" });
    EXPECT_TRUE(child.waitForOutput("up"));
    child.sendSignal(SIGSTOP);
}

TEST(HarnessProbe, letsGoOfAChildThatIgnoresTheRequestToEnd)
{
    ChildProcess child({ "/bin/sh", "-c", "trap '' TERM; echo up; exec sleep 60" });
    child.setEndGrace(200ms);
    EXPECT_TRUE(child.waitForOutput("up"));
}

// A Python peer that crashed while the test went on: the object's end
// judges it.
TEST(HarnessProbe, letsGoOfAPythonPeerThatCrashed)
{
    PythonPeer peer("-c", { "import os, signal; print('up', flush=True); os.kill(os.getpid(), signal.SIGSEGV)" });
    ASSERT_TRUE(peer.started());
    EXPECT_EQ(peer.readLine(), "up");
    // The output ends as the peer does.
    EXPECT_FALSE(peer.readLine().has_value());
}

TEST(HarnessProbe, letsGoOfARunningPythonPeer)
{
    PythonPeer peer("-c", { "import signal; print('up', flush=True); signal.pause()" });
    ASSERT_TRUE(peer.started());
    EXPECT_EQ(peer.readLine(), "up");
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
// QV_PROBE_WAY says, waits for it, only reads its output, destroys the
// object once the probe has ended, or lets go of it at its last line, as it
// ends by itself.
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
    } else if (chosen == "letsGoAtItsLastLine") {
        EXPECT_TRUE(child.waitForOutput("probe ends", 30s)) << child.output();
    } else {
        ASSERT_EQ(chosen, "destroys");
        waitUntilEnded(child.pid());
    }
}
