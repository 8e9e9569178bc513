#pragma once

#include <cstdint>
#include <memory>

class Message;

// Turns an isochronous completion as the server sends it, every packet's
// data packed back to back after the descriptors, into the form the client
// driver reads, where packet k's data starts its own slot as long as its
// buffer. The same buffer grows and the data moves inside it, so a
// completion is never copied on its way to the driver. No socket, thread or
// event here: it works on the message alone.
class IsoTransferRelayout {
public:
    // More packets than one isochronous request can carry.
    static constexpr std::uint32_t kMaxPackets = 65535;

    IsoTransferRelayout() = delete;

    // The re-laid message, renumbered as the driver's form; a completion
    // with an error status only changes its type. Null, with an error line,
    // when its sizes do not add up (too short for its block header, packets
    // that do not fit, an actual length above its buffer, actual lengths
    // that do not sum to the data length), when its slots would make it
    // longer than the largest message the framing carries, or when memory
    // is short; the message is freed then. connectionId names the
    // connection it came by in that line.
    [[nodiscard]] static std::unique_ptr<Message> apply(
        std::unique_ptr<Message> completion, std::uint16_t connectionId);
};
