// What every test program does around its cases: a case that hangs ends
// its program by an abort that names it, a case that skips is written to
// the run's list of skipped cases, and a thread left running fails a
// program whose cases all passed.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "ReadFile.h"
#include "TempDir.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kProbeLimit = 60s;

TEST(TestProgramHarnessTest, aCasePastItsLimitAbortsItsProgramNamingTheCase)
{
    ChildProcess probe({ "/usr/bin/env", "QV_CASE_TIME_LIMIT=1", QV_HARNESS_PROBE,
        "--gtest_filter=HarnessProbe.runsPastItsLimit" });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(probe.wait(kProbeLimit), -1);
    EXPECT_EQ(probe.endingSignal(), SIGABRT) << probe.output();
    // The case sleeps a minute; its limit is a second.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    EXPECT_NE(
        probe.output().find(
            "CASE TIME LIMIT: HarnessProbe.runsPastItsLimit ran past its limit of 1 s; the process is ended"),
        std::string::npos)
        << probe.output();
}

TEST(TestProgramHarnessTest, aSkippedCaseIsAddedToTheListOfSkippedCases)
{
    const TempDir dir;
    const std::filesystem::path list = dir / "skipped";
    ChildProcess probe({ "/usr/bin/env", "QV_SKIPPED_CASES_FILE=" + list.string(), QV_HARNESS_PROBE,
        "--gtest_filter=HarnessProbe.skips" });
    EXPECT_EQ(probe.wait(kProbeLimit), 0) << probe.output();
    EXPECT_EQ(readFile(list), "harness_probe: HarnessProbe.skips: no such device here\n");
}

TEST(TestProgramHarnessTest, aThreadLeftRunningFailsAProgramWhoseCasesPassed)
{
    ChildProcess probe({ QV_HARNESS_PROBE, "--gtest_filter=HarnessProbe.leavesAThreadRunning" });
    EXPECT_EQ(probe.wait(kProbeLimit), 1) << probe.output();
    EXPECT_NE(probe.output().find("[  PASSED  ] 1 test"), std::string::npos) << probe.output();
    EXPECT_NE(probe.output().find("thread still running at the end of the test program: "), std::string::npos)
        << probe.output();
}

} // namespace
