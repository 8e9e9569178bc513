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

// Keys are "source\nkind\ndetail"; these two hold no line break, so no
// source or kind can name them.
constexpr std::string_view kOtherDetails = "\x01";
constexpr std::string_view kSharedKey = "\x01";

} // namespace

LogRateLimiter::LogRateLimiter(Clock clock)
    : clock_(std::move(clock))
{
}

void LogRateLimiter::appendKey(
    std::string& key, std::string_view source, std::string_view kind, std::string_view detail)
{
    key.append(source).push_back('\n');
    key.append(kind).push_back('\n');
    key.append(detail);
}

LogRateLimiter::Window* LogRateLimiter::entryFor(std::string_view source, std::string_view kind,
    std::string_view detail, std::chrono::steady_clock::time_point now, bool make)
{
    key_.clear();
    appendKey(key_, source, kind, detail);
    if (const auto at = windows_.find(key_); at != windows_.end())
        return &at->second;

    std::string detailed;
    if (!detail.empty()) {
        detailed.append(source).push_back('\n');
        detailed.append(kind);
        const auto count = details_.find(detailed);
        if (!make || (count != details_.end() && count->second >= kDetailsPerKind)) {
            // The input has named as many kinds as it may: the rest share one.
            detailed.clear();
            key_.clear();
            appendKey(key_, source, kind, kOtherDetails);
            if (const auto at = windows_.find(key_); at != windows_.end())
                return &at->second;
        }
    }
    const auto shared = windows_.find(std::string(kSharedKey));
    if (!make)
        return shared == windows_.end() ? nullptr : &shared->second;
    const std::size_t own = windows_.size() - (shared == windows_.end() ? 0 : 1);
    if (own + 1 >= kMaxFollowed) {
        // Full: one entry, the last of the bound, takes every new source.
        if (shared != windows_.end())
            return &shared->second;
        Window& window = windows_[std::string(kSharedKey)];
        window.start = now;
        window.shared = true;
        return &window;
    }
    Window& window = windows_[key_];
    window.start = now;
    if (!detailed.empty()) {
        ++details_[detailed];
        window.detailed = std::move(detailed);
    }
    return &window;
}

LogRateLimiter::Windows::iterator LogRateLimiter::erase(Windows::iterator at)
{
    if (!at->second.detailed.empty()) {
        const auto count = details_.find(at->second.detailed);
        if (count != details_.end() && --count->second == 0)
            details_.erase(count);
    }
    return windows_.erase(at);
}

void LogRateLimiter::roll(Window& window, std::chrono::steady_clock::time_point now, std::vector<Summary>& due)
{
    if (now - window.start < kWindow)
        return;
    if (window.leftOut != 0)
        due.push_back(Summary {
            .level = window.level, .text = window.text, .leftOut = window.leftOut, .shared = window.shared });
    window.start = now;
    window.written = 0;
    window.leftOut = 0;
}

bool LogRateLimiter::admit(
    std::string_view source, std::string_view kind, std::string_view detail, std::vector<Summary>& due)
{
    const auto now = clock_();
    MutexLock lock(mutex_);
    Window& window = *entryFor(source, kind, detail, now, true);
    roll(window, now, due);
    if (window.written < kLinesPerWindow) {
        ++window.written;
        return true;
    }
    ++window.leftOut;
    return false;
}

void LogRateLimiter::remember(
    std::string_view source, std::string_view kind, std::string_view detail, unsigned long level, std::string text)
{
    MutexLock lock(mutex_);
    Window* const window = entryFor(source, kind, detail, {}, false);
    if (window == nullptr)
        return;
    window->level = level;
    window->text = std::move(text);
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
            at = erase(at);
            continue;
        }
        roll(window, now, due);
        ++at;
    }
}

void LogRateLimiter::flush(std::vector<Summary>& due)
{
    MutexLock lock(mutex_);
    for (auto& [key, window] : windows_) {
        if (window.leftOut == 0)
            continue;
        due.push_back(Summary {
            .level = window.level, .text = window.text, .leftOut = window.leftOut, .shared = window.shared });
        // The rest of its second is still the rate's: what comes after is
        // counted for the next summary.
        window.leftOut = 0;
    }
}

std::string LogRateLimiter::summaryLine(const Summary& summary)
{
    if (summary.shared)
        return "\u2026 and " + groupedCount(summary.leftOut) + " more lines of further sources in the last second";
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
    details_.clear();
}
