#pragma once

#include <cstdint>

// The standard USB descriptor header: every descriptor begins with its
// length and its type.
struct IOUSBDescriptorHeader {
    std::uint8_t bLength;
    std::uint8_t bDescriptorType;
};

// The next descriptor of the type after current within the block that
// begins with the configuration descriptor, whose wTotalLength bounds the
// walk; current null starts at the configuration itself. Null when there is
// none, or when a descriptor's length is 0 or would reach past the block.
[[nodiscard]] const IOUSBDescriptorHeader* IOUSBGetNextDescriptorWithType(
    const IOUSBDescriptorHeader* configurationDescriptor, const IOUSBDescriptorHeader* current,
    std::uint8_t type);
