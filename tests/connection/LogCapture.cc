/*
 * Swaps a recording wxLog target in for the active one and hands out copies of what it recorded.
 * Both readers flush first, so records still waiting in the toolkit reach the target before the
 * copy is made.
 */
#include "LogCapture.h"

#include <mutex>

class LogCapture::Target : public wxLog {
public:
    std::vector<Record> take()
    {
        // Copies without clearing, so a later call returns the earlier records again.
        std::lock_guard lock(mutex_);
        return records_;
    }

protected:
    void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info) override
    {
        std::lock_guard lock(mutex_);
        records_.push_back({ level, message.utf8_string(), info.func ? info.func : "" });
    }

private:
    std::mutex mutex_;
    std::vector<Record> records_; // guarded by mutex_
};

LogCapture::LogCapture()
    : target_(new Target)
{
    // Records an earlier test left waiting must not land here.
    wxLog::FlushActive();
    previous_ = wxLog::SetActiveTarget(target_);
}

LogCapture::~LogCapture()
{
    // Flushed while the target is still active, so waiting records do not reach the restored one;
    // it may be deleted only once it is inactive.
    wxLog::FlushActive();
    wxLog::SetActiveTarget(previous_);
    delete target_;
}

std::vector<LogCapture::Record> LogCapture::records()
{
    wxLog::FlushActive();
    return target_->take();
}

std::vector<std::string> LogCapture::texts()
{
    std::vector<std::string> result;
    for (const Record& record : records())
        result.push_back(record.text);
    return result;
}
