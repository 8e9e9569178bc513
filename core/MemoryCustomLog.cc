#include "MemoryCustomLog.h"

#include <wx/app.h>

#include "Bus.h"
#include "LogItemEvent.h"
#include "MutexLock.h"

MemoryCustomLog::MemoryCustomLog()
{
    bindings_.bind(BUS_CLEAR_LOG, &MemoryCustomLog::onClearLog, this);
}

MemoryCustomLog::~MemoryCustomLog()
{
    bindings_.unbindAll();
}

std::vector<LogItem> MemoryCustomLog::items() const
{
    MutexLock lock(mutex_);
    return store_;
}

void MemoryCustomLog::DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info)
{
    MutexLock lock(mutex_);
    store_.emplace_back(level, message, info);
    // Posting only queues the event, so it is safe under the lock and keeps
    // the viewer's order the store's order. Without an application object
    // the post would log its own failure, which comes back here and would
    // wait for this lock forever.
    if (wxAppConsole::GetInstance())
        Bus::post(BUS_LOG_ITEM, LogItemEvent(level, message, info));
}

void MemoryCustomLog::onClearLog(wxThreadEvent& /*event*/)
{
    MutexLock lock(mutex_);
    store_.clear();
    Bus::post(BUS_LOG_CLEARED);
}
