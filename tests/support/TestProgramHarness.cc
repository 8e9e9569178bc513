#include "TestProgramHarness.h"

#include <filesystem>

#include <gtest/gtest.h>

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
    if (!ThreadCensus::reportThreadsStillRunning("at the end of the test program"))
        return status == 0 ? 1 : status;
    return status;
}
