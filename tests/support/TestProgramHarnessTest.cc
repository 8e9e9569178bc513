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

// A program a case waited for and that did not end by itself leaves a line
// in the case's output, which the run's classifier reads as a fault.
struct ChildEndingRow {
    const char* name;
    const char* probeCase;
    // What the line says; nullptr when no line may be written.
    const char* line = nullptr;
};

class ChildEndingTest : public testing::TestWithParam<ChildEndingRow> { };

TEST_P(ChildEndingTest, aChildThatDidNotEndByItselfIsNamedInTheOutput)
{
    const ChildEndingRow& row = GetParam();
    ChildProcess probe({ QV_HARNESS_PROBE, std::string("--gtest_filter=HarnessProbe.") + row.probeCase });
    ASSERT_EQ(probe.wait(kProbeLimit), 0) << probe.output();
    if (row.line == nullptr) {
        EXPECT_EQ(probe.output().find("CHILD "), std::string::npos) << probe.output();
        return;
    }
    EXPECT_NE(probe.output().find(row.line), std::string::npos) << probe.output();
}

INSTANTIATE_TEST_SUITE_P(Rows, ChildEndingTest,
    testing::Values(
        ChildEndingRow { .name = "crash",
            .probeCase = "waitsForAChildThatCrashes",
            .line = "CHILD ENDED BY SIGNAL: /bin/sh -c kill -SEGV $$ (pid " },
        ChildEndingRow { .name = "abort", .probeCase = "waitsForAChildThatAborts", .line = "ended by signal 6 (SIGABRT)" },
        ChildEndingRow { .name = "hang",
            .probeCase = "waitsForAChildPastItsLimit",
            .line = "CHILD KILLED AT ITS LIMIT: /bin/sh -c exec sleep 60 (pid " },
        // The test's own signal ended it, as the test asked.
        ChildEndingRow { .name = "signalledByTheTest", .probeCase = "waitsForAChildItEnded" },
        ChildEndingRow { .name = "exit", .probeCase = "waitsForAChildThatExits" }),
    [](const testing::TestParamInfo<ChildEndingRow>& info) { return std::string(info.param.name); });

} // namespace
