// What every test program does around its cases: a case that hangs ends
// its program by an abort that names it, a case that skips is written to
// the run's list of skipped cases, and a thread left running fails a
// program whose cases all passed.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "AddressSanitizerBuild.h"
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
    probe.expectEndingBySignal(SIGABRT);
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
    const int status = probe.wait(kProbeLimit);
    if (row.line == nullptr) {
        EXPECT_EQ(status, 0) << probe.output();
        EXPECT_EQ(probe.output().find("CHILD "), std::string::npos) << probe.output();
        return;
    }
    // The line fails the case that started the program, and the verdict
    // does not call that a plain failed check.
    EXPECT_EQ(status, 1) << probe.output();
    EXPECT_NE(probe.output().find(row.line), std::string::npos) << probe.output();
    EXPECT_NE(probe.output().find("1 case(s) failed their checks, 1 program(s) it started ended abnormally"),
        std::string::npos)
        << probe.output();
}

INSTANTIATE_TEST_SUITE_P(Rows, ChildEndingTest,
    testing::Values(ChildEndingRow { .name = "crash",
                        .probeCase = "waitsForAChildThatCrashes",
                        .line = "CHILD ENDED BY SIGNAL: /bin/sh -c kill -SEGV $$ (pid " },
        ChildEndingRow {
            .name = "abort", .probeCase = "waitsForAChildThatAborts", .line = "ended by signal 6 (SIGABRT)" },
        ChildEndingRow { .name = "hang",
            .probeCase = "waitsForAChildPastItsLimit",
            .line = "CHILD KILLED AT ITS LIMIT: /bin/sh -c exec sleep 60 (pid " },
        // The test's own signal ended it, as the test asked.
        ChildEndingRow { .name = "signalledByTheTest", .probeCase = "waitsForAChildItEnded" },
        ChildEndingRow { .name = "exit", .probeCase = "waitsForAChildThatExits" },
        // The wait is for the process, whatever holds its output: a child
        // of its own that holds it neither delays the wait nor makes a
        // clean exit look like a hang; a process that closed it is still
        // held to the limit.
        ChildEndingRow {
            .name = "itsOwnChildHoldsTheOutput", .probeCase = "waitsForAChildWhoseOwnChildHoldsItsOutput" },
        ChildEndingRow { .name = "closesTheOutputAndHangs",
            .probeCase = "waitsForAChildThatClosesItsOutputAndHangs",
            .line = "CHILD KILLED AT ITS LIMIT: /bin/sh -c exec >/dev/null 2>&1; exec sleep 60 (pid " },
        // The test never waits: the object's end says it.
        ChildEndingRow { .name = "abortsWhileTheTestReadsItsOutput",
            .probeCase = "readsTheOutputOfAChildThatAborts",
            .line = "ended by signal 6 (SIGABRT)" },
        // The test's signal came after the process had ended by the same
        // signal of its own.
        ChildEndingRow { .name = "endedBeforeTheTestsSignal",
            .probeCase = "signalsAChildThatHadEndedByThatSignal",
            .line = "ended by signal 15 (SIGTERM)" },
        // A program's own check of its threads, by its status.
        ChildEndingRow { .name = "leavesAThreadRunning",
            .probeCase = "waitsForAChildThatLeavesAThreadRunning",
            .line = "CHILD LEFT A THREAD RUNNING: /bin/sh -c echo 'thread still running at the end of main: 42 "
                    "worker' >&2; exit 70 (pid " },
        ChildEndingRow { .name = "pythonRaises",
            .probeCase = "waitsForAPythonPeerThatRaises",
            .line = "ended with status 1: RuntimeError: the peer broke" },
        // Let go while running: asked to end, it ends, and that is no fault;
        // stopped, it is let go on to end; one that will not end is killed.
        ChildEndingRow { .name = "runningChildLetGo", .probeCase = "letsGoOfARunningChild" },
        ChildEndingRow { .name = "stoppedChildLetGo", .probeCase = "letsGoOfAStoppedChild" },
        ChildEndingRow { .name = "ignoresTheRequestToEnd",
            .probeCase = "letsGoOfAChildThatIgnoresTheRequestToEnd",
            .line = "had not ended 200 ms after it was asked to end (SIGTERM)" },
        ChildEndingRow { .name = "pythonPeerCrashedLetGo",
            .probeCase = "letsGoOfAPythonPeerThatCrashed",
            .line = "ended by signal 11 (SIGSEGV)" },
        ChildEndingRow { .name = "runningPythonPeerLetGo", .probeCase = "letsGoOfARunningPythonPeer" }),
    [](const testing::TestParamInfo<ChildEndingRow>& info) { return std::string(info.param.name); });

// A sanitized program a case started ends with the sanitizers' own status
// on a report, and the case's output names it with the report's first
// line, however the case dealt with the program.
struct SanitizedChildRow {
    const char* fault;
    const char* report;
};

class SanitizedChildTest : public testing::TestWithParam<std::tuple<SanitizedChildRow, const char*>> { };

TEST_P(SanitizedChildTest, aReportIsNamedInTheOutput)
{
#if !defined(QV_ADDRESS_SANITIZER)
    GTEST_SKIP() << "no AddressSanitizer in this build";
#endif
    const auto& [row, way] = GetParam();
    ChildProcess probe(
        { "/usr/bin/env", std::string("QV_PROBE_FAULT=") + row.fault, std::string("QV_PROBE_WAY=") + way,
            QV_HARNESS_PROBE, "--gtest_filter=HarnessProbe.startsASanitizedChild" });
    // The report is this row's to provoke: its file, in the run's report
    // folder, is the row's.
    probe.expectSanitizerReport();
    EXPECT_EQ(probe.wait(kProbeLimit), 1) << probe.output();
    const std::string output = probe.output();
    const std::size_t line = output.find("CHILD REPORTED BY A SANITIZER: ");
    ASSERT_NE(line, std::string::npos) << output;
    const std::string said = output.substr(line, output.find('\n', line) - line);
    EXPECT_NE(said.find(std::string("sanitizer_probe ") + row.fault + " (pid "), std::string::npos) << said;
    EXPECT_NE(said.find(row.report), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(Rows, SanitizedChildTest,
    testing::Combine(
        testing::Values(SanitizedChildRow { .fault = "use-after-free",
                            .report = "ERROR: AddressSanitizer: heap-use-after-free" },
            // The undefined-behaviour check sees the load before it faults.
            SanitizedChildRow {
                .fault = "null-dereference", .report = "runtime error: load of null pointer of type 'int'" },
            SanitizedChildRow { .fault = "leak", .report = "ERROR: LeakSanitizer: detected memory leaks" }),
        testing::Values("waits", "reads", "destroys", "letsGoAtItsLastLine")),
    [](const testing::TestParamInfo<std::tuple<SanitizedChildRow, const char*>>& info) {
        std::string name = std::string(std::get<0>(info.param).fault) + "_" + std::get<1>(info.param);
        for (char& c : name)
            c = c == '-' ? '_' : c;
        return name;
    });

} // namespace
