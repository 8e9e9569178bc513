/*
 * Makes itself the active wxLog target on construction, stores incoming records, and reinstates
 * the earlier target on destruction, so nested captures must end in reverse order.
 */
#include "LogCapture.h"

LogCapture::LogCapture()
    : previous_(wxLog::SetActiveTarget(this))
{
}

LogCapture::~LogCapture()
{
    wxLog::SetActiveTarget(previous_);
}

std::vector<std::string> LogCapture::messages(wxLogLevel level) const
{
    std::vector<std::string> found;
    for (const Record& record : records_) {
        if (record.level == level)
            found.push_back(record.message);
    }
    return found;
}

void LogCapture::DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info)
{
    // A null function name becomes an empty string, since std::string cannot be built from null.
    records_.push_back({ level, msg.utf8_string(), info.func ? info.func : "" });
}
