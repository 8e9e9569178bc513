#include "TestProgramHarness.h"

#include <unistd.h> // for getpid

#include <cstdio>
#include <cstdlib> // for getenv, setenv
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include "CaseTimeLimit.h"
#include "ChildEndingLine.h"
#include "FreshLogLimits.h"
#include "SkippedCaseLog.h"
#include "ThreadCensus.h"

namespace {

// Adds the report status to a sanitizer's options in the environment, which
// every program the cases start inherits: a sanitized program ends with a
// status of its own on a report (ChildProcess names it), never with a
// status the program itself could give. (This program's own options were
// read at its start; the tests' environment sets the same there.)
void endReportsWithTheirOwnStatus(const char* variable)
{
    const char* options = std::getenv(variable);
    std::string value = options != nullptr ? options : "";
    if (!value.empty())
        value += ':';
    value += "exitcode=" + std::to_string(kSanitizerReportStatus);
    ::setenv(variable, value.c_str(), 1);
}

// The case that started a program fails with it, whatever its own checks
// accept of that ending: a test that only asks for a failing status would
// take a report's status for one.
void failTheRunningCase()
{
    ADD_FAILURE()
        << "a program this case started did not end by itself with a status of its own (the \"CHILD\" "
           "line before this)";
}

} // namespace

void TestProgramHarness::install(const char* program)
{
    endReportsWithTheirOwnStatus("ASAN_OPTIONS");
    endReportsWithTheirOwnStatus("TSAN_OPTIONS");
    reactToChildEndingLines(failTheRunningCase);
    ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
    listeners.Append(new FreshLogLimits);
    listeners.Append(new CaseTimeLimit(CaseTimeLimit::fromEnvironment()));
    listeners.Append(new SkippedCaseLog(std::filesystem::path(program).filename().string()));
}

int TestProgramHarness::finish(int status)
{
    ThreadCensus::endProcessIfThreadsRemain("at the end of the test program", status == 0 ? 1 : status);
    if (status != 0) {
        // What the run's classifier (scripts/ctest-failures) needs to forgive
        // a failure with a rerun: this very process came here, past its
        // cases, with failed checks and every program its cases started
        // ended by itself; the runner around it (RunTestProgram) adds the
        // status the process really ended with, which must be this one.
        // Nothing that ends the process sooner (a crash, an abort, a case
        // past its limit, a thread left running) writes this line, and a
        // report at the exit's leak check changes the status.
        const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
        std::fprintf(stderr,
            "TEST PROGRAM VERDICT: pid %d, status %d, %d case(s) failed their checks, %d program(s) it "
            "started "
            "ended abnormally\n",
            static_cast<int>(::getpid()), status, unit.failed_test_count(), childEndingLinesWritten());
        std::fflush(stderr);
    }
    return status;
}

int TestProgramHarness::runWithApplication(
    int argc, char** argv, wxAppConsole* (*makeApp)(), const char* startFailure)
{
    ::testing::InitGoogleTest(&argc, argv);
    install(argv[0]);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    wxApp::SetInstance(makeApp());
    int status = 1;
    {
        wxInitializer initializer(argc, argv);
        if (!initializer.IsOk()) {
            std::fputs(startFailure, stderr);
            return 1;
        }
        delete wxLog::SetActiveTarget(new wxLogStderr);
        status = RUN_ALL_TESTS();
    }
    // Once the toolkit has gone, as at the end of the program's own main:
    // the application object joins its threads as it goes.
    return finish(status);
}
