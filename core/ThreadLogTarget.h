#pragma once

#include <wx/log.h>
#include <wx/string.h>

// The log target of one thread other than the main one, installed for as
// long as it lives: every line the thread logs, limited or plain, goes to
// the main thread through the process's bounded LogHandOver instead of the
// toolkit's own buffer, which keeps lines of other threads without limit
// until the main thread is idle. Before the application pumps the
// hand-over (and in tests of single components) its lines take the
// toolkit's buffer as before. Create it first in a thread body, on that
// thread; it puts back the thread's earlier target when it goes.
class ThreadLogTarget : public wxLog {
public:
    ThreadLogTarget();
    ~ThreadLogTarget() override;

    ThreadLogTarget(const ThreadLogTarget&) = delete;
    ThreadLogTarget& operator=(const ThreadLogTarget&) = delete;
    ThreadLogTarget(ThreadLogTarget&&) = delete;
    ThreadLogTarget& operator=(ThreadLogTarget&&) = delete;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& text, const wxLogRecordInfo& info) override;

private:
    const bool installed_;
    wxLog* earlier_ = nullptr;
};
