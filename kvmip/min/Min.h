#pragma once

#include <cstdint>

#include "MinContext.h"
#include "MinFrameId.h"
#include "MinShim.h"

// MIN over one serial link: byte-stuffed frames with a CRC-32, and the
// transport's sliding window of 16 with acknowledgements and resends. No
// allocation, thread or lock: the owner serialises every call on a context,
// and the clock comes only from its shim.

// Prepares a context for a freshly opened port.
void minInitContext(MinContext& context, std::uint8_t port, MinShim* shim);

// Queues one application frame for the transport; nothing is written until
// a later poll. False, counted, when 128 frames are queued or the payload
// does not fit the ring's free bytes.
[[nodiscard]] bool minQueueFrame(
    MinContext& context, std::uint8_t id, const std::uint8_t* payload, std::uint8_t length);

// Runs the receiver over the bytes (none is usual), then does the
// transport's sending for this moment: at most one new or resent frame and
// at most one acknowledgement. Every write and every application frame
// happens in here.
void minPoll(MinContext& context, const std::uint8_t* bytes, std::uint32_t count);

// The writers minPoll uses. The payload is read from base at (offset + i)
// AND mask, so a frame can wrap around the ring.
void minSendWireFrame(MinContext& context, std::uint8_t idControl, std::uint8_t seq, const std::uint8_t* base,
    std::uint16_t offset, std::uint16_t mask, std::uint8_t length);
// One byte from id/control through the CRC, stuffed; updateCrc is false for
// the CRC's own bytes.
void minStuffedTxByte(MinContext& context, std::uint8_t byte, bool updateCrc = true);
