#pragma once

#include <array>
#include <cstddef> // for std::size_t
#include <cstdint>
#include <memory>
#include <span>

// One frame between a dongle's link threads: its application id and
// payload, in one heap block that the queues pass by pointer. In a queue a
// null pointer stands for no frame at all: the end marker.
struct DongleFrame {
    static constexpr std::size_t kMaxPayload = 255; // MIN's length byte

    // A frame holding a copy of the payload.
    [[nodiscard]] static std::unique_ptr<DongleFrame> make(
        std::uint8_t id, const std::uint8_t* payload, std::uint8_t length);
    // Not a frame for the dongle: on the send queue it marks the point up
    // to which a stopping link waits for the dongle's acknowledgements.
    [[nodiscard]] static std::unique_ptr<DongleFrame> makeDrainMark();

    [[nodiscard]] std::span<const std::uint8_t> bytes() const { return { payload.data(), length }; }

    std::uint8_t id = 0;
    std::uint8_t length = 0;
    bool drainMark = false;
    std::array<std::uint8_t, kMaxPayload> payload {};
};
