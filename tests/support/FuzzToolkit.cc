#include "FuzzToolkit.h"

#include <cstdlib> // for std::abort

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

namespace {

// Formats every record, as the product does, and keeps none.
class DiscardingLog : public wxLog {
protected:
    void DoLogRecord(wxLogLevel, const wxString&, const wxLogRecordInfo&) override { }
};

void abortOnAssertion(const wxString&, int, const wxString&, const wxString&, const wxString&)
{
    std::abort();
}

bool startOnce()
{
    wxApp::SetInstance(new wxAppConsole);
    if (!wxInitialize())
        std::abort();
    wxSetAssertHandler(&abortOnAssertion);
    delete wxLog::SetActiveTarget(new DiscardingLog);
    return true;
}

} // namespace

void FuzzToolkit::start()
{
    static const bool started = startOnce();
    (void)started;
}
