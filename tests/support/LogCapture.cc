/*
 * Makes itself the active wxLog target for its lifetime, stores each record under a mutex and then
 * forwards it to the target it replaced. The reading methods first flush waiting worker records,
 * when on the main thread, and then return copies or counts made under the lock. Captures that
 * overlap must end in reverse order of creation, since each puts back the target it found.
 */
#include "LogCapture.h"

#include <algorithm>

#include <wx/thread.h>  // for wxIsMainThread

namespace {

// Records that earlier work's threads left waiting for the main thread go
// to the target they were logged under, not into this capture: cases of
// one suite share a process, and a case must see its own lines only.
wxLog* flushAndInstall(wxLog* capture)
{
    if (wxIsMainThread())
        wxLog::FlushActive();
    return wxLog::SetActiveTarget(capture);
}

} // namespace

LogCapture::LogCapture() : previous_(flushAndInstall(this)) {}

LogCapture::~LogCapture()
{
    // Flushed while this is still the active target, so late worker records are kept here and
    // passed on too.
    wxLog::FlushActive();
    wxLog::SetActiveTarget(previous_);
}

void LogCapture::flushWorkerRecords()
{
    if (wxIsMainThread())
        wxLog::FlushActive();
}

std::vector<LogCapture::Record> LogCapture::records() const
{
    // Must come before the lock: the flush delivers records through DoLogRecord(), which takes the
    // same non-recursive mutex.
    flushWorkerRecords();
    std::lock_guard lock(mutex_);
    return records_;
}

std::vector<std::string> LogCapture::texts() const
{
    flushWorkerRecords();
    std::lock_guard lock(mutex_);
    std::vector<std::string> found;
    for (const Record& record : records_)
        found.push_back(record.message);
    return found;
}

std::vector<std::string> LogCapture::messages(wxLogLevel level) const
{
    flushWorkerRecords();
    std::lock_guard lock(mutex_);
    std::vector<std::string> found;
    for (const Record& record : records_) {
        if (record.level == level)
            found.push_back(record.message);
    }
    return found;
}

bool LogCapture::contains(const wxString& text) const
{
    flushWorkerRecords();
    const std::string wanted = text.utf8_string();
    std::lock_guard lock(mutex_);
    return std::any_of(records_.begin(), records_.end(),
                       [&wanted](const Record& record) { return record.message.find(wanted) != std::string::npos; });
}

std::size_t LogCapture::countContaining(const std::string& text) const
{
    flushWorkerRecords();
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(records_.begin(), records_.end(),
        [&text](const Record& record) { return record.message.find(text) != std::string::npos; }));
}

void LogCapture::DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info)
{
    {
        std::lock_guard lock(mutex_);
        records_.push_back({level, message.utf8_string(), info.func ? info.func : ""});
    }
    // Forwarded after the lock is released, so a slow target does not hold up readers; null when
    // no target was active before.
    if (previous_)
        previous_->LogRecord(level, message, info);
}
