#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility> // for std::move
#include <vector>

#include "Mutex.h"
#include "ThreadAnnotations.h"

// Keeps what outside input makes us log to a rate: per source (the party
// that causes the line: a connection, a local client, a dongle link, a
// peer's address, a script's session) and kind of line (where it is
// logged, and perhaps a value from the input such as a message type), the
// first lines of each second pass and the rest are only counted. Once a
// second that saw lines left out has ended, one summary says how many, so
// a flood shows in the log as a few lines a second, and the file target
// can sync each of them without falling behind. Safe to use from any
// thread.
//
// What it follows is bounded whatever the input does: a value from the
// input makes at most kDetailsPerKind kinds of one source and place, past
// which they share one entry, and past kMaxFollowed entries in all new
// sources share one entry, so that a party that names a new source or kind
// with every message gets no more lines through, and no more memory, than
// one that does not.
class LogRateLimiter {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Lines of one source and kind written per window before the rest are
    // counted: enough for a handful of faults to show one line each.
    static constexpr std::size_t kLinesPerWindow = 10;
    static constexpr auto kWindow = std::chrono::seconds { 1 };
    // Kinds one source's line of one place may have by a value from the
    // input (device addresses, message types) before the rest share one.
    static constexpr std::size_t kDetailsPerKind = 8;
    // Entries followed in all: far more than the parties a client serves
    // at once, each with a few kinds, and a few hundred kilobytes at most.
    static constexpr std::size_t kMaxFollowed = 512;

    // The lines of one source and kind left out in a window that has ended,
    // and the text and level of the last line of that kind written; shared
    // is set for the entry that sources past the bound share, whose text
    // is no one party's.
    struct Summary {
        unsigned long level = 0;
        std::string text;
        std::uint64_t leftOut = 0;
        bool shared = false;
    };

    explicit LogRateLimiter(Clock clock);

    LogRateLimiter(const LogRateLimiter&) = delete;
    LogRateLimiter& operator=(const LogRateLimiter&) = delete;
    LogRateLimiter(LogRateLimiter&&) = delete;
    LogRateLimiter& operator=(LogRateLimiter&&) = delete;

    // Whether a line of this source and kind may be written now; one that
    // may not is counted. A summary of this kind's ended window, if it is
    // due, is appended to due first. detail is the part of the kind taken
    // from the input, empty when there is none.
    [[nodiscard]] bool admit(std::string_view source, std::string_view kind, std::vector<Summary>& due)
    {
        return admit(source, kind, {}, due);
    }
    [[nodiscard]] bool admit(
        std::string_view source, std::string_view kind, std::string_view detail, std::vector<Summary>& due);
    // The text of a line admit let through, which that kind's next summary
    // repeats so that it says what was left out.
    void remember(std::string_view source, std::string_view kind, unsigned long level, std::string text)
    {
        remember(source, kind, {}, level, std::move(text));
    }
    void remember(std::string_view source, std::string_view kind, std::string_view detail, unsigned long level,
        std::string text);
    // The summaries of every window that has ended, for kinds whose lines
    // have stopped; forgets the kinds that were quiet all through their
    // last window.
    void sweep(std::vector<Summary>& due);
    // The summaries of every window with lines left out, ended or not, as
    // the process ends: nothing counted goes unsaid.
    void flush(std::vector<Summary>& due);

    // The summary's line: the remembered text, then "… and 41,212 more
    // like it in the last second"; for the shared entry "… and 41,212 more
    // lines of further sources in the last second".
    [[nodiscard]] static std::string summaryLine(const Summary& summary);
    // A count with its thousands grouped by commas (41,212).
    [[nodiscard]] static std::string groupedCount(std::uint64_t count);

    // Forgets every source and kind with what they counted, as a process
    // starts; for tests whose cases share a process.
    void forget();

    // How many entries are followed, the shared ones included; for tests.
    [[nodiscard]] std::size_t followed() const;

private:
    struct Window {
        std::chrono::steady_clock::time_point start;
        std::size_t written = 0;
        std::uint64_t leftOut = 0;
        unsigned long level = 0;
        std::string text;
        // The source and kind whose count of details this entry holds one
        // of; empty for an entry without a detail.
        std::string detailed;
        // The entry of the sources past the bound.
        bool shared = false;
    };
    using Windows = std::unordered_map<std::string, Window>;

    static void appendKey(
        std::string& key, std::string_view source, std::string_view kind, std::string_view detail);
    // The entry a line of this source, kind and detail is counted in, made
    // when there is none and the bounds leave room; null when it is not
    // followed and must not be (remember's case).
    Window* entryFor(std::string_view source, std::string_view kind, std::string_view detail,
        std::chrono::steady_clock::time_point now, bool make) QV_REQUIRES(mutex_);
    Windows::iterator erase(Windows::iterator at) QV_REQUIRES(mutex_);
    // Ends the window when its second is over, handing on its summary.
    void roll(Window& window, std::chrono::steady_clock::time_point now, std::vector<Summary>& due)
        QV_REQUIRES(mutex_);

    const Clock clock_;
    mutable Mutex mutex_;
    Windows windows_ QV_GUARDED_BY(mutex_);
    // Per source and kind with details, how many entries of windows_ have
    // one.
    std::unordered_map<std::string, std::size_t> details_ QV_GUARDED_BY(mutex_);
    // The key buffer of the last lookup, kept so that a line costs no
    // allocation once the keys have been seen.
    std::string key_ QV_GUARDED_BY(mutex_);
};
