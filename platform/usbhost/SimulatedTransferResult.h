#pragma once

#include <cstdint>

// What a finished transfer reports: the status of its last completed
// message and the byte count of its data stage.
struct SimulatedTransferResult {
    std::uint8_t status = 0;
    std::uint32_t length = 0;
    bool operator==(const SimulatedTransferResult&) const = default;
};
