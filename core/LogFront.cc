#include "LogFront.h"

#include <ctime> // for time_t
#include <utility> // for std::move

#include <wx/thread.h>
#include <wx/time.h> // for wxGetUTCTimeMillis

#include "LimitedLog.h"

bool LogFront::enabled(wxLogLevel level, const char* component)
{
    if (wxThread::IsMain())
        return wxLog::IsLevelEnabled(level, wxASCII_STR(component));
    // Off the main thread the toolkit's own test asks first whether the
    // thread turned its lines off, which it keeps in the thread's record:
    // our threads never do.
    return level <= wxLog::GetComponentLevel(wxASCII_STR(component));
}

bool LogFront::verboseEnabled(const char* component)
{
    return enabled(wxLOG_Info, component) && wxLog::GetVerbose();
}

void LogFront::write(wxLogLevel level, const wxString& text, wxLogRecordInfo info)
{
    info.timestampMS = wxGetUTCTimeMillis().GetValue();
#if WXWIN_COMPATIBILITY_3_0
    info.timestamp = static_cast<time_t>(info.timestampMS / 1000);
#endif
    if (!wxThread::IsMain() && LimitedLog::handOff(level, text, info))
        return;
    wxLog::OnLog(level, text, info);
}

void LogFront::writeSysError(unsigned long error, const wxString& text, wxLogRecordInfo info)
{
    // The main thread adds the error's number and text when it writes the
    // line, as it does for the toolkit's own sys error lines.
    info.StoreValue(wxLOG_KEY_SYS_ERROR_CODE, error);
    write(wxLOG_Error, text, std::move(info));
}
