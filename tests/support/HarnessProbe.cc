// Cases that misbehave on purpose, each run alone by the harness's own
// tests: one hangs, one skips, one leaves a thread running, and some wait
// for a program of theirs that does not end by itself.

#include <signal.h>
#include <unistd.h> // for pause

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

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
