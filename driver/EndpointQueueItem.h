#pragma once

#include <cstdint>

// One entry of an endpoint's queue, copied in by value: a doorbell, or an
// endpoint command with its three words.
struct EndpointQueueItem {
    std::uint8_t doorbell = 0; // 1 for a doorbell, 0 for a command
    std::uint32_t doorbellValue = 0;
    std::uint64_t controlAndData0 = 0; // the control word in the low half
    std::uint64_t data1 = 0;

    [[nodiscard]] std::uint32_t control() const { return static_cast<std::uint32_t>(controlAndData0); }
    [[nodiscard]] std::uint32_t data0() const { return static_cast<std::uint32_t>(controlAndData0 >> 32); }
};
