/*
 * Routes the toolkit's clean-up and direct callers alike into one ThreadCensus check.
 */
#include "ExitThreadCheck.h"

#include "ThreadCensus.h"

wxIMPLEMENT_DYNAMIC_CLASS(ExitThreadCheck, wxModule);

void ExitThreadCheck::endIfThreadsRemain(const char* where)
{
    ThreadCensus::endProcessIfThreadsRemain(where, kThreadsStillRunningStatus);
}

bool ExitThreadCheck::OnInit()
{
    // False would make the toolkit's start-up fail.
    return true;
}

void ExitThreadCheck::OnExit()
{
    endIfThreadsRemain("when the toolkit cleans up");
}
