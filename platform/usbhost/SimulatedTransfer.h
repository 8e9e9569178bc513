#pragma once

#include <cstdint>
#include <functional>
#include <span>

// One transfer the system has queued on an endpoint, from its queueing to
// its completion. The buffer belongs to whoever submitted the transfer and
// must outlive it: the controller reads OUT data from it and writes IN data
// into it in place, nothing is copied on the way. Guarded by the mutex of
// its SimulatedHostController; reached through shared pointers, which the
// analysis can't follow, so the fields carry no QV_GUARDED_BY.
struct SimulatedTransfer {
    std::uint8_t deviceAddress = 0;
    std::uint8_t endpointAddress = 0;
    std::span<std::uint8_t> data;
    // The messages of the transfer still on the endpoint's queue.
    int messagesLeft = 0;
    bool done = false;
    std::uint8_t status = 0; // the status of the last completed message
    std::uint32_t length = 0; // the byte count of the data stage
    // Called once, when the transfer ends, on whichever thread ends it and
    // with the controller's mutex held: it may only signal (never wait or
    // call back into the controller). Whatever it holds is let go right
    // after, so it may keep the buffer alive until the transfer is over.
    std::function<void()> onFinished;
};
