#pragma once

#include <wx/log.h>

// The log target that hands every record to the system log, at alert
// priority under the product's name; the system log adds its own time.
class PosixEventLog : public wxLog {
public:
    PosixEventLog();
    ~PosixEventLog() override;

    PosixEventLog(const PosixEventLog&) = delete;
    PosixEventLog& operator=(const PosixEventLog&) = delete;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info) override;
};
