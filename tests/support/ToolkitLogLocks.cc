#include "ToolkitLogLocks.h"

#include <thread>

#include <wx/log.h>

namespace {

class DiscardingLog : public wxLog {
protected:
    void DoLogRecord(wxLogLevel, const wxString&, const wxLogRecordInfo&) override { }
};

} // namespace

void makeTheToolkitsLogLocks()
{
    delete wxLog::SetActiveTarget(new DiscardingLog);
    std::thread([] { wxLogMessage("made on a thread of its own"); }).join();
    wxLog::FlushActive();
}
