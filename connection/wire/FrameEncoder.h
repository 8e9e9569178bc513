#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "FramePrefix.h"

// Decides how one message goes on the stream: as it is, or as one LZ4 block.
// No socket, no thread; the transport writes the prefix and the body.
class FrameEncoder {
public:
    FrameEncoder() = delete;

    // The prefix for a message of at most FramePrefix::kMaxMessageSize bytes.
    // A message longer than compressionLimit is offered to LZ4; when its block
    // fits in the message's own length, the block is at the front of
    // compressionBuffer and compressedSize is its length. Otherwise
    // compressedSize is 0 and the message goes as it is.
    //
    // compressionBuffer grows to the longest message offered and never
    // shrinks, so a connection sending messages of similar sizes allocates it
    // once.
    [[nodiscard]] static FramePrefix encode(std::span<const std::uint8_t> message,
        std::uint32_t compressionLimit, std::vector<std::uint8_t>& compressionBuffer);
};
