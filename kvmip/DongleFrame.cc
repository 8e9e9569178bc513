/*
 * Builds the heap blocks that the link's queues pass on, zeroed before any field is set.
 */
#include "DongleFrame.h"

#include <algorithm>

std::unique_ptr<DongleFrame> DongleFrame::make(
    std::uint8_t id, const std::uint8_t* payload, std::uint8_t length)
{
    auto frame = std::make_unique<DongleFrame>();
    frame->id = id;
    frame->length = length;
    // The byte-sized length tops out at 255, exactly the array's size, so the copy cannot overrun.
    if (length > 0)
        std::copy_n(payload, length, frame->payload.begin());
    return frame;
}

std::unique_ptr<DongleFrame> DongleFrame::makeDrainMark()
{
    auto frame = std::make_unique<DongleFrame>();
    // Id and length stay 0; only this flag keeps the send thread from queueing it into MIN.
    frame->drainMark = true;
    return frame;
}

