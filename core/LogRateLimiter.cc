#include "LogRateLimiter.h"

#include <locale>
#include <sstream>
#include <utility> // for std::move

#include "MutexLock.h"

namespace {

// Thousands grouped with commas whatever the process's locale, as the
// summaries are read in the log file, never parsed.
class GroupedThousands : public std::numpunct<char> {
protected:
    char do_thousands_sep() const override { return ','; }
    std::string do_grouping() const override { return "\3"; }
};

} // namespace

LogRateLimiter::LogRateLimiter(Clock clock)
    : clock_(std::move(clock))
{
}

std::string LogRateLimiter::keyOf(std::string_view source, std::string_view kind)
{
    std::string key;
    key.reserve(source.size() + 1 + kind.size());
    key.append(source).push_back('\n');
    key.append(kind);
    return key;
}

void LogRateLimiter::roll(Window& window, std::chrono::steady_clock::time_point now, std::vector<Summary>& due)
{
    if (now - window.start < kWindow)
        return;
    if (window.leftOut != 0)
        due.push_back(Summary { .level = window.level, .text = window.text, .leftOut = window.leftOut });
    window.start = now;
    window.written = 0;
    window.leftOut = 0;
}

bool LogRateLimiter::admit(std::string_view source, std::string_view kind, std::vector<Summary>& due)
{
    const auto now = clock_();
    MutexLock lock(mutex_);
    auto [at, added] = windows_.try_emplace(keyOf(source, kind));
    Window& window = at->second;
    if (added)
        window.start = now;
    else
        roll(window, now, due);
    if (window.written < kLinesPerWindow) {
        ++window.written;
        return true;
    }
    ++window.leftOut;
    return false;
}

void LogRateLimiter::remember(std::string_view source, std::string_view kind, unsigned long level, std::string text)
{
    MutexLock lock(mutex_);
    const auto at = windows_.find(keyOf(source, kind));
    if (at == windows_.end())
        return;
    at->second.level = level;
    at->second.text = std::move(text);
}

void LogRateLimiter::sweep(std::vector<Summary>& due)
{
    const auto now = clock_();
    MutexLock lock(mutex_);
    for (auto at = windows_.begin(); at != windows_.end();) {
        Window& window = at->second;
        if (now - window.start < kWindow) {
            ++at;
            continue;
        }
        // A kind quiet for a whole window is forgotten, so that sources
        // that come and go (connections, local clients) leave nothing
        // behind; its next line starts afresh.
        if (window.leftOut == 0) {
            at = windows_.erase(at);
            continue;
        }
        roll(window, now, due);
        ++at;
    }
}

std::string LogRateLimiter::summaryLine(const Summary& summary)
{
    return summary.text + " \u2026 and " + groupedCount(summary.leftOut) + " more like it in the last second";
}

std::size_t LogRateLimiter::followed() const
{
    MutexLock lock(mutex_);
    return windows_.size();
}

std::string LogRateLimiter::groupedCount(std::uint64_t count)
{
    std::ostringstream out;
    out.imbue(std::locale(std::locale::classic(), new GroupedThousands));
    out << count;
    return out.str();
}

void LogRateLimiter::forget()
{
    MutexLock lock(mutex_);
    windows_.clear();
}
