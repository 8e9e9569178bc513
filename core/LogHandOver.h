#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>

#include <wx/log.h>
#include <wx/string.h>

#include "Mutex.h"
#include "ThreadAnnotations.h"

// The log lines that threads other than the main one wrote, waiting for
// the main thread, which alone hands lines to the log target. It holds at
// most a fixed number of lines and bytes per share: a producer faster than
// the target (whose file syncs every line) finds its share full, and its
// lines are counted instead of kept, so that neither memory nor the main
// thread's backlog grows with what the producers do. The shares keep a
// flood of lines that outside input causes from taking the room of our
// own lines and of the count lines, while all of them wait in one queue,
// in the order they came. Safe to use from any thread.
class LogHandOver {
public:
    // Whose room a line takes.
    enum class Share {
        // Lines of our own, that no outside input causes.
        Own,
        // Lines that outside input causes, already within their rate.
        Outside,
        // The rate's count lines, a few a second per source and kind.
        Counts,
    };
    static constexpr std::size_t kShares = 3;

    struct Line {
        wxLogLevel level = 0;
        wxString text;
        wxLogRecordInfo info;
        Share share = Share::Own;
    };

    enum class Pushed {
        // Queued into an empty queue: the caller wakes the main thread,
        // once, not once per line.
        First,
        Queued,
        // Counted instead, as its share is full.
        LeftOut,
        // Not taken: nobody pumps any more, and the caller must write the
        // line another way.
        Closed,
    };

    // A few seconds' worth of what the file target writes per share, and
    // far more than the rate-limited sources produce in that time.
    static constexpr std::size_t kMaxLines = 1000;
    static constexpr std::size_t kMaxBytes = std::size_t { 1 } << 20;

    // Starts closed.
    LogHandOver() = default;
    // The bound of each share.
    LogHandOver(std::size_t maxLines, std::size_t maxBytes);

    LogHandOver(const LogHandOver&) = delete;
    LogHandOver& operator=(const LogHandOver&) = delete;
    LogHandOver(LogHandOver&&) = delete;
    LogHandOver& operator=(LogHandOver&&) = delete;

    // Queues the line, or counts it when its share is full.
    Pushed push(Line line);
    // Takes up to max lines, oldest first, into out; gives the number of
    // lines left out since the last take.
    std::uint64_t take(std::size_t max, std::deque<Line>& out);
    [[nodiscard]] bool empty() const;

    // While closed, push takes nothing; a line pushed before close returns
    // is in the queue for the last take.
    void open();
    void close();

private:
    struct Room {
        std::size_t lines = 0;
        std::size_t bytes = 0;
    };

    static std::size_t bytesOf(const Line& line);

    const std::size_t maxLines_ = kMaxLines;
    const std::size_t maxBytes_ = kMaxBytes;
    mutable Mutex mutex_;
    std::deque<Line> lines_ QV_GUARDED_BY(mutex_);
    std::array<Room, kShares> used_ QV_GUARDED_BY(mutex_) {};
    std::uint64_t leftOut_ QV_GUARDED_BY(mutex_) = 0;
    bool open_ QV_GUARDED_BY(mutex_) = false;
};
