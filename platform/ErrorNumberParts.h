#pragma once

#include <cstdint>

// The system's error numbers pack the reporting system into bits 26 to 31,
// its subsystem into bits 14 to 25 and the code into bits 0 to 13; the log
// shows the three apart, the form in which they are looked up.
struct ErrorNumberParts {
    unsigned system;
    unsigned subsystem;
    unsigned code;
};

[[nodiscard]] inline ErrorNumberParts partsOf(std::int32_t errorNumber)
{
    const auto bits = static_cast<std::uint32_t>(errorNumber);
    return { (bits >> 26) & 0x3fu, (bits >> 14) & 0xfffu, bits & 0x3fffu };
}
