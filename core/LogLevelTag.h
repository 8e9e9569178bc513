#pragma once

#include <cstdint>

// The 7-character tag by which a log level is shown in the log file and the
// log viewer: the toolkit's fatal, error and warning levels have their own,
// everything else reads as information.
[[nodiscard]] constexpr const char* logLevelTag(std::uint64_t level)
{
    switch (level) {
    case 0:
        return "FATAL :";
    case 1:
        return "ERROR :";
    case 2:
        return "WARN  :";
    default:
        return "INFO  :";
    }
}
