#pragma once

#include <cstdint>

// The servers' speed code of a high-speed device in a bind acknowledgement.
inline constexpr std::uint8_t kHighSpeedCode = 2;

// A port the system has powered and that has nothing on it: link state 5
// (RxDetect), speed 0.
inline constexpr std::uint32_t kPoweredEmpty = 0x50;
