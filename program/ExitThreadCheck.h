#pragma once

#include <sysexits.h> // for EX_SOFTWARE

#include <wx/module.h>

// Sanitized builds only: every thread the program starts must have been
// joined before the toolkit is torn down, and so before main returns. A
// thread still running then works on what is being destroyed (the
// toolkit's log, our application object); under the sanitizers its crash
// report was seen to deadlock with the leak check that runs at exit, so
// the test run hung instead of failing. This check names each such thread
// on standard error and ends the process with a failing status instead.
//
// As a toolkit module it looks during the toolkit's clean-up, which
// deletes the application object (whose destructor joins the signal and
// sleep watcher threads) before it cleans up its modules: the earliest
// point at which no thread of ours may run, and one at which the toolkit
// is still there for a thread left over to use. main looks again at its
// end, for the paths on which the toolkit never came up.
class ExitThreadCheck : public wxModule {
public:
    // The process's status when a thread still runs: an internal fault,
    // distinct from every status the program's actions give.
    static constexpr int kThreadsStillRunningStatus = EX_SOFTWARE;

    // When a thread of ours still runs: names it, after where, and ends
    // the process at once with kThreadsStillRunningStatus. Neither static
    // destructors nor the leak check run then; they would race the thread.
    static void endIfThreadsRemain(const char* where);

    bool OnInit() override;
    void OnExit() override;

private:
    wxDECLARE_DYNAMIC_CLASS(ExitThreadCheck);
};
