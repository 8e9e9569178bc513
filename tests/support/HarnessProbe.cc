// Cases that misbehave on purpose, each run alone by the harness's own
// tests: one hangs, one skips, one leaves a thread running.

#include <unistd.h> // for pause

#include <thread>

#include <gtest/gtest.h>

#include "LoggedThread.h"

namespace {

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
