#pragma once

#include <mutex>
#include <vector>

#include <wx/log.h>

// Collects the log messages of a test while it lives and passes each on to
// the target that was active before, so they still show. Records of worker
// threads arrive when the main thread flushes the log, which the harness's
// pump does.
class LogCapture : public wxLog {
public:
    LogCapture();
    ~LogCapture() override;

    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Whether a message so far contains text.
    [[nodiscard]] bool contains(const wxString& text) const;
    [[nodiscard]] std::vector<wxString> messages() const;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info) override;

private:
    wxLog* previous_;
    mutable std::mutex mutex_;
    std::vector<wxString> messages_; // guarded by mutex_
};
