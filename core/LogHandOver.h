#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include <wx/log.h>
#include <wx/string.h>

#include "Mutex.h"
#include "ThreadAnnotations.h"

// The log lines that threads other than the main one wrote, waiting for
// the main thread, which alone hands lines to the log target. It holds at
// most a fixed number of lines and bytes: a producer faster than the
// target (whose file syncs every line) finds it full, and its lines are
// counted instead of kept, so that neither memory nor the main thread's
// backlog grows with what the producers do. Safe to use from any thread.
class LogHandOver {
public:
    struct Line {
        wxLogLevel level = 0;
        wxString text;
        wxLogRecordInfo info;
    };

    // A few seconds' worth of what the file target writes, and far more
    // than the rate-limited sources produce in that time.
    static constexpr std::size_t kMaxLines = 1000;
    static constexpr std::size_t kMaxBytes = std::size_t { 1 } << 20;

    LogHandOver() = default;
    LogHandOver(std::size_t maxLines, std::size_t maxBytes);

    LogHandOver(const LogHandOver&) = delete;
    LogHandOver& operator=(const LogHandOver&) = delete;
    LogHandOver(LogHandOver&&) = delete;
    LogHandOver& operator=(LogHandOver&&) = delete;

    // Queues the line, or counts it when the bound is reached. True when
    // the queue was empty before, so that the caller wakes the main thread
    // once, not once per line.
    bool push(Line line);
    // Takes up to max lines, oldest first, into out; gives the number of
    // lines left out since the last take.
    std::uint64_t take(std::size_t max, std::deque<Line>& out);
    [[nodiscard]] bool empty() const;

private:
    static std::size_t bytesOf(const Line& line);

    const std::size_t maxLines_ = kMaxLines;
    const std::size_t maxBytes_ = kMaxBytes;
    mutable Mutex mutex_;
    std::deque<Line> lines_ QV_GUARDED_BY(mutex_);
    std::size_t bytes_ QV_GUARDED_BY(mutex_) = 0;
    std::uint64_t leftOut_ QV_GUARDED_BY(mutex_) = 0;
};
