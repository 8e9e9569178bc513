#pragma once

#include <cstdint>
#include <vector>

#include "Message.h"

// A message's bytes as they go on the wire, its header and then its
// payload, in a copy the test can compare and keep.
[[nodiscard]] inline std::vector<std::uint8_t> bytesOf(const Message& message)
{
    return { message.bytes().begin(), message.bytes().end() };
}
