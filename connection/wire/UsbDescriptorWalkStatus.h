#pragma once

// Where a walk over a block of USB descriptors stands. Walking and End are
// normal; every other value names the fault in the descriptor that would
// have come next, at which the walk stopped.
enum class UsbDescriptorWalkStatus {
    Walking, // the last descriptor asked for was whole; more may follow
    End, // the block ended where a descriptor ended
    TruncatedHeader, // one byte left, too few for bLength and bDescriptorType
    ZeroLength, // a bLength of 0, which would never advance
    LengthBelowHeader, // a bLength of 1, shorter than its own header
    LengthPastEnd, // a bLength reaching beyond the block
};
