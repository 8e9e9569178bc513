#include "LimitedLog.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <limits>
#include <utility> // for std::move

#include <wx/app.h> // for wxWakeUpIdle
#include <wx/thread.h>

namespace {

std::atomic<bool> handingOver { false };

// How many lines of other threads the bound left out since the last
// pump, in the words of a limiter's summary.
wxString leftOutLine(std::uint64_t leftOut)
{
    return wxString::FromUTF8("\u2026 and " + LogRateLimiter::groupedCount(leftOut)
        + " more lines of other threads left out while the log fell behind");
}

} // namespace

LogRateLimiter& LimitedLog::limiter()
{
    static LogRateLimiter limiter { [] { return std::chrono::steady_clock::now(); } };
    return limiter;
}

LogHandOver& LimitedLog::handOver()
{
    static LogHandOver handOver;
    return handOver;
}

bool LimitedLog::levelEnabled(wxLogLevel level)
{
    if (wxThread::IsMain() || !handingOver.load(std::memory_order_acquire))
        return wxLog::IsLevelEnabled(level, wxString());
    return level <= wxLog::GetComponentLevel(wxString());
}

void LimitedLog::setHandingOver(bool on)
{
    if (on)
        handOver().open();
    handingOver.store(on, std::memory_order_release);
    // A thread that saw it on a moment ago may push still; once closed, the
    // hand-over refuses it under its lock, so no line lands behind the last
    // take and stays unwritten.
    if (!on)
        handOver().close();
}

void LimitedLog::writeSummaries(const std::vector<LogRateLimiter::Summary>& due, const wxLogRecordInfo& info)
{
    for (const LogRateLimiter::Summary& summary : due)
        emit(summary.level, wxString::FromUTF8(LogRateLimiter::summaryLine(summary)), info,
            LogHandOver::Share::Counts);
}

bool LimitedLog::handOff(LogHandOver::Line line)
{
    if (!handingOver.load(std::memory_order_acquire))
        return false;
    switch (handOver().push(std::move(line))) {
    case LogHandOver::Pushed::First:
        wxWakeUpIdle();
        return true;
    case LogHandOver::Pushed::Queued:
    case LogHandOver::Pushed::LeftOut:
        return true;
    case LogHandOver::Pushed::Closed:
        break;
    }
    return false;
}

bool LimitedLog::handOff(wxLogLevel level, const wxString& text, const wxLogRecordInfo& info)
{
    return handOff(LogHandOver::Line { .level = level, .text = text, .info = info, .share = LogHandOver::Share::Own });
}

void LimitedLog::emit(wxLogLevel level, const wxString& text, const wxLogRecordInfo& info, LogHandOver::Share share)
{
    // Off the main thread the line queues; on it, a count line queues too
    // while lines wait, so that it comes after the lines it counts.
    if ((!wxThread::IsMain() || share == LogHandOver::Share::Counts)
        && handOff(LogHandOver::Line { .level = level, .text = text, .info = info, .share = share }))
        return;
    wxLog::OnLog(level, text, info);
}

void LimitedLog::sweep()
{
    wxASSERT(wxIsMainThread());
    std::vector<LogRateLimiter::Summary> due;
    limiter().sweep(due);
    writeSummaries(due, wxLogRecordInfo(__FILE__, __LINE__, __func__, nullptr));
}

void LimitedLog::finish()
{
    wxASSERT(wxIsMainThread());
    setHandingOver(false);
    // What waits is bounded; it goes to the target before the target goes.
    static_cast<void>(pump(std::numeric_limits<std::size_t>::max()));
    std::vector<LogRateLimiter::Summary> due;
    limiter().flush(due);
    writeSummaries(due, wxLogRecordInfo(__FILE__, __LINE__, __func__, nullptr));
}

bool LimitedLog::pump(std::size_t max)
{
    wxASSERT(wxIsMainThread());
    std::deque<LogHandOver::Line> lines;
    const std::uint64_t leftOut = handOver().take(max, lines);
    for (const LogHandOver::Line& line : lines)
        wxLog::OnLog(line.level, line.text, line.info);
    if (leftOut != 0)
        wxLog::OnLog(wxLOG_Error, leftOutLine(leftOut), wxLogRecordInfo(__FILE__, __LINE__, __func__, nullptr));
    return !handOver().empty();
}
