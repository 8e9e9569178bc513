#pragma once

#include <string>
#include <vector>

#include <wx/log.h>

// Takes the place of the active log target while it lives and keeps every
// record logged on the main thread, so a test can check what a component
// logged, at which level and from which function.
class LogCapture : public wxLog {
public:
    struct Record {
        wxLogLevel level;
        std::string message; // UTF-8
        std::string function;
    };

    LogCapture();
    ~LogCapture() override;

    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    [[nodiscard]] const std::vector<Record>& records() const { return records_; }
    // The messages of the records at that level, in logging order.
    [[nodiscard]] std::vector<std::string> messages(wxLogLevel level) const;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override;

private:
    wxLog* previous_;
    std::vector<Record> records_;
};
