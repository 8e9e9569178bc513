#include "CountedLines.h"

#include <sstream>

#include "LogRateLimiter.h"

CountedLines CountedLines::of(const std::vector<std::string>& lines, const std::string& line)
{
    const std::string countStart = line + " \u2026 and ";
    CountedLines seen;
    for (const std::string& text : lines) {
        const auto count = text.find(countStart);
        if (count != std::string::npos) {
            seen.countedFirst = seen.countedFirst || seen.written < LogRateLimiter::kLinesPerWindow;
            ++seen.countLines;
            std::string digits = text.substr(count + countStart.size());
            std::erase(digits, ',');
            seen.counted += std::stoull(digits);
            seen.countedLast = true;
        } else if (text.ends_with(line)) {
            ++seen.written;
            seen.countedLast = false;
        }
    }
    return seen;
}

CountedLines CountedLines::ofText(const std::string& log, const std::string& line)
{
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string text; std::getline(in, text);)
        lines.push_back(text);
    return of(lines, line);
}
