#include "ExitThreadCheck.h"

#include <unistd.h> // for _exit

#include <cstdio>

#include "ThreadCensus.h"

wxIMPLEMENT_DYNAMIC_CLASS(ExitThreadCheck, wxModule);

void ExitThreadCheck::endIfThreadsRemain(const char* where)
{
    if (ThreadCensus::reportThreadsStillRunning(where))
        return;
    std::fflush(nullptr);
    _exit(kThreadsStillRunningStatus);
}

bool ExitThreadCheck::OnInit()
{
    return true;
}

void ExitThreadCheck::OnExit()
{
    endIfThreadsRemain("when the toolkit cleans up");
}
