#pragma once

#include <cstdint>
#include <span>

// What the system makes of a configured device: the functions its
// configuration's interfaces declare, each of which the system serves with
// a system device of its own (a disk, a serial port, a capture device).
struct DeviceFunctions {
    bool massStorage = false;
    bool serial = false; // a modem-style serial port
    bool video = false;
    // The bulk endpoints that carry the serial port's data: those of the
    // first alternate setting of the first data interface that has both;
    // 0 where there are none (a port without them moves no data).
    std::uint8_t serialDataIn = 0;
    std::uint8_t serialDataOut = 0;

    // Reads the interface descriptors of a whole configuration block; a
    // descriptor that runs past the block, or one shorter than its own
    // header, ends the walk.
    [[nodiscard]] static DeviceFunctions of(std::span<const std::uint8_t> configuration);

    bool operator==(const DeviceFunctions&) const = default;
};
