#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// How a rate-limited kind of line shows in a log: the lines written as
// they were, and the count lines ("<line> … and 41,212 more like it in the
// last second") with the sum of what they say was left out.
struct CountedLines {
    std::size_t written = 0;
    std::size_t countLines = 0;
    std::uint64_t counted = 0;
    // Whether a count line came before the rate's first lines.
    bool countedFirst = false;
    // Whether the last line of the kind is a count line.
    bool countedLast = false;

    // Reads the log's lines (messages, or the lines of a log file with
    // their time and level in front) for that kind of line.
    [[nodiscard]] static CountedLines of(const std::vector<std::string>& lines, const std::string& line);
    [[nodiscard]] static CountedLines ofText(const std::string& log, const std::string& line);

    [[nodiscard]] std::uint64_t total() const { return written + counted; }
};
