#pragma once

#include <vector>

#include <wx/log.h>

#include "BusBindings.h"
#include "LogItem.h"
#include "Mutex.h"
#include "ThreadAnnotations.h"

// The log target of the windowed application: it keeps every record in
// memory, oldest first, and forwards each one to the log viewer as
// BUS_LOG_ITEM. BUS_CLEAR_LOG empties the store and answers BUS_LOG_CLEARED.
class MemoryCustomLog : public wxLog {
public:
    MemoryCustomLog();
    ~MemoryCustomLog() override;

    MemoryCustomLog(const MemoryCustomLog&) = delete;
    MemoryCustomLog& operator=(const MemoryCustomLog&) = delete;

    // A copy of the store, for a viewer that opens after records arrived.
    [[nodiscard]] std::vector<LogItem> items() const;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info) override;

private:
    void onClearLog(wxThreadEvent& event);

    mutable Mutex mutex_;
    std::vector<LogItem> store_ QV_GUARDED_BY(mutex_);
    BusBindings bindings_;
};
