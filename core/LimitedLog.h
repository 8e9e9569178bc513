#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <wx/log.h>
#include <wx/string.h>

#include "LogHandOver.h"
#include "LogRateLimiter.h"

// Logging of lines that outside input causes (a malformed message, a
// refused request, a bad datagram, a script's own log calls), on whatever
// thread: the process's one LogRateLimiter decides per source and kind
// whether the line is written or counted, and a line written off the main
// thread reaches the log target through the process's one LogHandOver
// while a LogHandOverPump runs on the main thread. Use the macros below,
// which take the kind from where they stand.
class LimitedLog {
public:
    LimitedLog() = delete;

    // Formats and writes the line when its source and kind are within
    // their rate; otherwise counts it without formatting it. detail is
    // the part of the kind that the input chose (a message type, a device
    // address), of which the limiter follows a bounded number per source
    // and kind.
    template <class Format>
    static void write(wxLogLevel level, std::string_view source, std::string_view kind, const wxLogRecordInfo& info,
        Format format)
    {
        write(level, source, kind, {}, info, format);
    }
    template <class Format>
    static void write(wxLogLevel level, std::string_view source, std::string_view kind, std::string_view detail,
        const wxLogRecordInfo& info, Format format)
    {
        if (!levelEnabled(level))
            return;
        std::vector<LogRateLimiter::Summary> due;
        const bool pass = limiter().admit(source, kind, detail, due);
        writeSummaries(due, info);
        if (!pass)
            return;
        const wxString text = format();
        limiter().remember(source, kind, detail, level, text.utf8_string());
        emit(level, text, info);
    }

    // On the main thread: writes the summaries of the seconds that have
    // ended, for kinds whose lines have stopped coming, behind the lines
    // of other threads that still wait.
    static void sweep();
    // On the main thread: hands up to max waiting lines of other threads
    // to the log target, and a line saying how many the bound left out.
    // True when lines still wait.
    static bool pump(std::size_t max);

    // While on, lines written off the main thread go through the bounded
    // hand-over, which someone on the main thread must pump; while off
    // (before the application has started, and in tests of single
    // components) they go through the toolkit's own buffer.
    static void setHandingOver(bool on);
    // On the main thread, as the log target is about to go: ends the
    // hand-over, then writes every line handed off before that and the
    // count of every line left out, the current second's included. Lines
    // of other threads after it take the toolkit's way.
    static void finish();
    // Off the main thread: queues the line for the main thread through
    // the bounded hand-over (counting it when the bound is reached) and
    // gives true; false while the hand-over is not on. The line is one of
    // our own, not one that outside input causes: it has room that a
    // flood of limited lines cannot take.
    static bool handOff(wxLogLevel level, const wxString& text, const wxLogRecordInfo& info);

    static LogRateLimiter& limiter();
    static LogHandOver& handOver();

private:
    // As the toolkit's own test of the level, without touching the
    // calling thread's record in the toolkit off the main thread: the
    // toolkit keeps that record until exit for every thread it did not
    // start, so a thread made per request (the local interface's) would
    // cost it for good with each limited line.
    static bool levelEnabled(wxLogLevel level);
    static void writeSummaries(const std::vector<LogRateLimiter::Summary>& due, const wxLogRecordInfo& info);
    static void emit(wxLogLevel level, const wxString& text, const wxLogRecordInfo& info,
        LogHandOver::Share share = LogHandOver::Share::Outside);
    // Queues the line in its share of the hand-over; false when the
    // hand-over is closed.
    static bool handOff(LogHandOver::Line line);
};

#define QV_LIMITED_LOG_TEXT_(x) #x
#define QV_LIMITED_LOG_LINE_(x) QV_LIMITED_LOG_TEXT_(x)
#define QV_LOG_LIMITED_(level, source, ...)                                                                    \
    LimitedLog::write(level, source, __FILE__ ":" QV_LIMITED_LOG_LINE_(__LINE__),                              \
        wxLogRecordInfo(__FILE__, __LINE__, __func__, nullptr), [&] { return wxString::Format(__VA_ARGS__); })

// The same with a kind of its own beside where it stands, for a line that
// reports several kinds of fault (each malformed message type, each device
// address); the input may choose the kind, so a source has a bounded
// number of them.
#define QV_LOG_LIMITED_KIND_(level, source, kind, ...)                                                         \
    LimitedLog::write(level, source, __FILE__ ":" QV_LIMITED_LOG_LINE_(__LINE__), kind,                        \
        wxLogRecordInfo(__FILE__, __LINE__, __func__, nullptr), [&] { return wxString::Format(__VA_ARGS__); })

// As wxLogError and wxLogInfo, with the source first (a text such as
// "connection 3" naming where the input came from).
#define QV_LOG_LIMITED_ERROR(source, ...) QV_LOG_LIMITED_(wxLOG_Error, source, __VA_ARGS__)
#define QV_LOG_LIMITED_WARNING(source, ...) QV_LOG_LIMITED_(wxLOG_Warning, source, __VA_ARGS__)
#define QV_LOG_LIMITED_MESSAGE(source, ...) QV_LOG_LIMITED_(wxLOG_Message, source, __VA_ARGS__)
#define QV_LOG_LIMITED_INFO(source, ...) QV_LOG_LIMITED_(wxLOG_Info, source, __VA_ARGS__)
#define QV_LOG_LIMITED_ERROR_KIND(source, kind, ...) QV_LOG_LIMITED_KIND_(wxLOG_Error, source, kind, __VA_ARGS__)
#define QV_LOG_LIMITED_INFO_KIND(source, kind, ...) QV_LOG_LIMITED_KIND_(wxLOG_Info, source, kind, __VA_ARGS__)
