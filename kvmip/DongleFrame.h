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
    // Not a frame for the dongle either: on the send queue it marks the
    // frames whose acknowledgement the concrete dongle wants to hear of.
    [[nodiscard]] static std::unique_ptr<DongleFrame> makeAcknowledgementMark();

    [[nodiscard]] std::span<const std::uint8_t> bytes() const { return { payload.data(), length }; }

    std::uint8_t id = 0;
    std::uint8_t length = 0;
    bool drainMark = false;
    bool acknowledgementMark = false;
    // An acknowledgement mark's count of the link's frame losses (resets
    // of the dongle's transport, frames MIN had no room for) when the
    // frames ahead of it began to be queued.
    std::uint64_t lossesBefore = 0;
    std::array<std::uint8_t, kMaxPayload> payload {};
};
