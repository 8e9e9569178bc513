#pragma once

#include <cstdint>

// What a system power notification says. The system waits for an
// acknowledgement of CanSystemSleep and SystemWillSleep before it goes on;
// Other stands for every message a client has no business with.
enum class PowerMessage : std::uint8_t {
    CanSystemSleep, // may the system sleep now (idle sleep)?
    SystemWillSleep, // it is going to sleep; acknowledge when ready
    SystemHasPoweredOn, // it has woken up
    Other,
};
