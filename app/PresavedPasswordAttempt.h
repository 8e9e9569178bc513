#pragma once

#include <cstdint>

// A saved password sent for a device: when the server answers the next use
// of it by asking for a password again soon after, it refused this one.
struct PresavedPasswordAttempt {
    std::uint16_t connectionId = 0;
    std::uint32_t address = 0;
    std::int64_t sentAt = 0; // UTC, milliseconds
};
