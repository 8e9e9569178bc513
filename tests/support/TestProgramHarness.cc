#include "TestProgramHarness.h"

#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include "CaseTimeLimit.h"
#include "FreshLogLimits.h"
#include "SkippedCaseLog.h"
#include "ThreadCensus.h"

void TestProgramHarness::install(const char* program)
{
    ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
    listeners.Append(new FreshLogLimits);
    listeners.Append(new CaseTimeLimit(CaseTimeLimit::fromEnvironment()));
    listeners.Append(new SkippedCaseLog(std::filesystem::path(program).filename().string()));
}

int TestProgramHarness::finish(int status)
{
    ThreadCensus::endProcessIfThreadsRemain("at the end of the test program", status == 0 ? 1 : status);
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
