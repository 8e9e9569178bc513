#include "LogCapture.h"

#include <algorithm>

LogCapture::LogCapture()
    : previous_(wxLog::SetActiveTarget(this))
{
}

LogCapture::~LogCapture()
{
    wxLog::FlushActive();
    wxLog::SetActiveTarget(previous_);
}

bool LogCapture::contains(const wxString& text) const
{
    std::lock_guard lock(mutex_);
    return std::any_of(messages_.begin(), messages_.end(),
        [&text](const wxString& message) { return message.find(text) != wxString::npos; });
}

std::vector<wxString> LogCapture::messages() const
{
    std::lock_guard lock(mutex_);
    return messages_;
}

void LogCapture::DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info)
{
    {
        std::lock_guard lock(mutex_);
        messages_.push_back(message);
    }
    if (previous_)
        previous_->LogRecord(level, message, info);
}
