#pragma once

#include <chrono>

// The time the main thread may spend, in all, waiting for destroyed
// dongles to take their last frames (an ATX dongle's release of a held
// button). A closed connection destroys every dongle it carried one after
// another in one turn of the main loop, and dongles that are gone never
// acknowledge anything: each waiting its own limit would stall the main
// thread that many times over. So the dongles destroyed in one turn share
// one deadline, set by the first of them; the next turn starts afresh.
//
// Main thread only.
class DongleDrainBudget {
public:
    DongleDrainBudget() = delete;

    // The deadline of a drain that starts now: now plus the limit for the
    // first destruction of this turn of the main loop, the same deadline
    // for those after it in the turn (however near or past by then).
    [[nodiscard]] static std::chrono::steady_clock::time_point deadline(std::chrono::milliseconds limit);
};
