#pragma once

#include <functional>
#include <memory>

#include <wx/datetime.h>
#include <wx/log.h>
#include <wx/string.h>

#include "BusBindings.h"

class wxFile;

// The log target that writes one line per record to a file, each flushed to
// the disk before the call returns:
//
//     2024-03-01 17:05:09 INFO  :Log Started
//
// When the file cannot be opened the user is told once (a message box event)
// and every line goes to standard error instead. BUS_CLEAR_LOG empties the
// file down to a new start line.
class FileCustomLog : public wxLog {
public:
    using Clock = std::function<wxDateTime()>;

    // Opens (creating or appending to) the file at once. The clock gives the
    // local time of each line.
    explicit FileCustomLog(const wxString& path, Clock clock = &wxDateTime::Now);
    ~FileCustomLog() override;

    FileCustomLog(const FileCustomLog&) = delete;
    FileCustomLog& operator=(const FileCustomLog&) = delete;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info) override;

private:
    void openLogFile();
    void onClearLog(wxThreadEvent& event);
    [[nodiscard]] wxString timeStamp() const;
    void writeToStandardError(const wxString& line);

    const wxString path_;
    Clock clock_;
    std::unique_ptr<wxFile> file_;
    // Set while a line is being written: a failing write makes the toolkit
    // log its error, which comes straight back here and must not recurse.
    bool writing_ = false;
    BusBindings bindings_;
};
