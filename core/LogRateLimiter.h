#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Mutex.h"
#include "ThreadAnnotations.h"

// Keeps what outside input makes us log to a rate: per source (a
// connection, a local client, a dongle link, a peer, a script) and kind of
// line (where it is logged), the first lines of each second pass and the
// rest are only counted. Once a second that saw lines left out has ended,
// one summary says how many, so a flood shows in the log as a few lines a
// second, and the file target can sync each of them without falling
// behind. Safe to use from any thread.
class LogRateLimiter {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Lines of one source and kind written per window before the rest are
    // counted: enough for a handful of faults to show one line each.
    static constexpr std::size_t kLinesPerWindow = 10;
    static constexpr auto kWindow = std::chrono::seconds { 1 };

    // The lines of one source and kind left out in a window that has ended,
    // and the text and level of the last line of that kind written.
    struct Summary {
        unsigned long level = 0;
        std::string text;
        std::uint64_t leftOut = 0;
    };

    explicit LogRateLimiter(Clock clock);

    LogRateLimiter(const LogRateLimiter&) = delete;
    LogRateLimiter& operator=(const LogRateLimiter&) = delete;
    LogRateLimiter(LogRateLimiter&&) = delete;
    LogRateLimiter& operator=(LogRateLimiter&&) = delete;

    // Whether a line of this source and kind may be written now; one that
    // may not is counted. A summary of this kind's ended window, if it is
    // due, is appended to due first.
    [[nodiscard]] bool admit(std::string_view source, std::string_view kind, std::vector<Summary>& due);
    // The text of a line admit let through, which that kind's next summary
    // repeats so that it says what was left out.
    void remember(std::string_view source, std::string_view kind, unsigned long level, std::string text);
    // The summaries of every window that has ended, for kinds whose lines
    // have stopped; forgets the kinds that were quiet all through their
    // last window.
    void sweep(std::vector<Summary>& due);

    // The summary's line: the remembered text, then "… and 41,212 more
    // like it in the last second".
    [[nodiscard]] static std::string summaryLine(const Summary& summary);
    // A count with its thousands grouped by commas (41,212).
    [[nodiscard]] static std::string groupedCount(std::uint64_t count);

    // Forgets every source and kind with what they counted, as a process
    // starts; for tests whose cases share a process.
    void forget();

    // How many sources and kinds are followed; for tests.
    [[nodiscard]] std::size_t followed() const;

private:
    struct Window {
        std::chrono::steady_clock::time_point start;
        std::size_t written = 0;
        std::uint64_t leftOut = 0;
        unsigned long level = 0;
        std::string text;
    };

    static std::string keyOf(std::string_view source, std::string_view kind);
    // Ends the window when its second is over, handing on its summary.
    void roll(Window& window, std::chrono::steady_clock::time_point now, std::vector<Summary>& due)
        QV_REQUIRES(mutex_);

    const Clock clock_;
    mutable Mutex mutex_;
    std::unordered_map<std::string, Window> windows_ QV_GUARDED_BY(mutex_);
};
