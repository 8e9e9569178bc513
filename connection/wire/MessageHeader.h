#pragma once

#include <cstddef> // for offsetof
#include <cstdint>

// The 33-byte header in front of every message's payload. The struct is the
// wire layout, kept for its offsets and size; fields are read and written
// through Message in little-endian order, never by overlaying this struct on
// a buffer, so nothing depends on the host's byte order.
struct __attribute__((packed)) MessageHeader {
    std::uint8_t type; // a MessageType
    std::uint8_t reserved[16]; // 0 in every message the client builds; never read
    std::uint64_t requestTag; // opaque to the framing; the server echoes it in its reply
    std::uint32_t deviceAddress; // the device concerned; 0 for server-level messages
    std::uint32_t payloadLength; // bytes after the header
};

static_assert(sizeof(MessageHeader) == 33);
static_assert(offsetof(MessageHeader, type) == 0);
static_assert(offsetof(MessageHeader, reserved) == 1);
static_assert(offsetof(MessageHeader, requestTag) == 17);
static_assert(offsetof(MessageHeader, deviceAddress) == 25);
static_assert(offsetof(MessageHeader, payloadLength) == 29);
