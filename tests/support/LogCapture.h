#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include <wx/log.h>

// Collects the log records of a test while it lives, and passes each on to
// the target that was active before so they still show. Records of worker
// threads arrive when the main thread flushes the log, which the harness's
// pump does.
class LogCapture : public wxLog
{
public:
    struct Record
    {
        wxLogLevel level;
        std::string message;  // UTF-8
        std::string function;
    };

    LogCapture();
    ~LogCapture() override;

    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Everything logged so far, oldest first. Records of worker threads wait
    // in the toolkit until the main thread flushes them, which these do when
    // called on the main thread.
    [[nodiscard]] std::vector<Record> records() const;
    // The messages alone.
    [[nodiscard]] std::vector<std::string> texts() const;
    // The messages of the records at that level, in logging order.
    [[nodiscard]] std::vector<std::string> messages(wxLogLevel level) const;
    // Whether a message so far contains text.
    [[nodiscard]] bool contains(const wxString& text) const;
    // How many messages so far contain text, given in UTF-8 as the
    // messages are kept.
    [[nodiscard]] std::size_t countContaining(const std::string& text) const;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info) override;

private:
    static void flushWorkerRecords();

    wxLog* previous_;
    mutable std::mutex mutex_;
    std::vector<Record> records_;  // guarded by mutex_
};
