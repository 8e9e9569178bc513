#pragma once

#include <cstdint>

// One entry of a capture device's format list: a format as the capture kit
// reports it, at its own frame rate or a lower one derived from it, with
// the kit's number of the format.
struct CaptureFormat {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t fourcc = 0;
    std::uint32_t frameRate = 0;
    std::uint32_t bitsPerPixel = 0;
    std::uint8_t formatIndex = 0; // a device format beyond number 255 wraps

    bool operator==(const CaptureFormat&) const = default;
};
