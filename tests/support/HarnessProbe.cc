// Cases that misbehave on purpose, each run alone by the harness's own
// tests: one hangs, one skips, one leaves a thread running.

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "LoggedThread.h"

namespace {

using namespace std::chrono_literals;

// Reachable to the end, so the leak check says nothing of it; the process
// ends while it still runs.
std::thread* leftRunning = nullptr;

TEST(HarnessProbe, runsPastItsLimit)
{
    std::this_thread::sleep_for(60s);
}

TEST(HarnessProbe, skips)
{
    GTEST_SKIP() << "no such device here";
}

TEST(HarnessProbe, leavesAThreadRunning)
{
    leftRunning = new std::thread(startLoggedThread([] { std::this_thread::sleep_for(30s); }));
}

} // namespace
