#pragma once

#include <memory>
#include <string>
#include <vector>

#include <wx/log.h>

// Collects the log records of every thread while it lives, in place of the
// active log target, which it puts back when it dies.
class LogCapture {
public:
    struct Record {
        wxLogLevel level = 0;
        std::string text;
        std::string function; // where the record was logged
    };

    LogCapture();
    ~LogCapture();

    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Everything logged so far, oldest first. Records of worker threads wait
    // in the toolkit until the main thread flushes them, so call this on the
    // main thread (the test's).
    [[nodiscard]] std::vector<Record> records();
    // The texts alone.
    [[nodiscard]] std::vector<std::string> texts();

private:
    class Target;

    Target* target_; // owned by the toolkit while active
    wxLog* previous_;
};
