#pragma once

#include <cstddef> // for std::size_t
#include <cstdint>
#include <span>

#include "UsbDescriptorWalkStatus.h"

// Steps over a block of USB descriptors (a configuration with its
// interfaces and endpoints, or a device descriptor and what follows it in
// a bind reply), one whole descriptor at a time. Each step compares the
// remaining size of the block with the descriptor's bLength before it
// yields anything, so a walk never reads past the block, and it stops for
// good at the first descriptor that is cut short or would not advance.
// It holds only the span and a position: no allocation, no copy.
class UsbDescriptorWalker {
public:
    // The walk starts at offset start of block; a start past the end is an
    // empty walk.
    explicit UsbDescriptorWalker(std::span<const std::uint8_t> block, std::size_t start = 0);

    // The next whole descriptor, its bLength bytes; empty at the end of the
    // block or at a malformed descriptor, after which status() tells which
    // and every later call is empty too.
    [[nodiscard]] std::span<const std::uint8_t> next();
    // The next whole descriptor of that bDescriptorType, stepping over the
    // others; empty as for next().
    [[nodiscard]] std::span<const std::uint8_t> nextOfType(std::uint8_t type);

    // Where the descriptor last returned begins within the block.
    [[nodiscard]] std::size_t offset() const { return offset_; }
    [[nodiscard]] UsbDescriptorWalkStatus status() const { return status_; }

private:
    std::span<const std::uint8_t> block_;
    std::size_t position_ = 0; // of the next descriptor
    std::size_t offset_ = 0;
    UsbDescriptorWalkStatus status_ = UsbDescriptorWalkStatus::Walking;
};
