#pragma once

#include <cstdint>

// One picture format of a capture device, as a capture kit reports it.
struct CapFormatInfo {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // The pixel format code as a 32-bit number. Formats the kit delivers as
    // 24-bit RGB carry 'v' (0x76) in the lowest byte.
    std::uint32_t fourcc = 0;
    std::uint32_t fps = 0;
    std::uint32_t bpp = 0;

    bool operator==(const CapFormatInfo&) const = default;
};
