#include "ThreadLogTarget.h"

#include <wx/thread.h>

#include "LimitedLog.h"

ThreadLogTarget::ThreadLogTarget()
    // Until the toolkit has met its main thread (the application object
    // starts a few threads while the toolkit is still starting), it takes
    // every thread for the main one and refuses a thread target: such a
    // thread keeps the toolkit's way.
    : installed_(!wxThread::IsMain())
{
    if (installed_)
        earlier_ = wxLog::SetThreadActiveTarget(this);
}

ThreadLogTarget::~ThreadLogTarget()
{
    if (installed_)
        wxLog::SetThreadActiveTarget(earlier_);
}

void ThreadLogTarget::DoLogRecord(wxLogLevel level, const wxString& text, const wxLogRecordInfo& info)
{
    if (LimitedLog::handOff(level, text, info))
        return;
    // Nobody pumps the hand-over yet: the line takes the toolkit's way,
    // which it takes for a thread without a target of its own. The target
    // is this thread's alone, so taking it away for the one call races
    // with no one.
    wxLog* const self = wxLog::SetThreadActiveTarget(earlier_);
    wxLog::OnLog(level, text, info);
    wxLog::SetThreadActiveTarget(self);
}
