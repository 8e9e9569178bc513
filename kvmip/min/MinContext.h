#pragma once

#include <array>
#include <cstddef> // for std::size_t
#include <cstdint>

class MinShim;

// One sent or queued transport frame: its payload lives in the context's
// ring.
struct MinTransportFrame {
    std::uint32_t lastSentTimeMs = 0;
    std::uint16_t payloadOffset = 0;
    std::uint8_t payloadLength = 0;
    std::uint8_t minId = 0; // six bits
    std::uint8_t seq = 0;
};

// The MIN protocol state of one dongle link: framing, receiver and the
// transport's window, in one fixed-size record that allocates nothing. The
// functions of Min.h work on it; its owner serialises every call.
struct MinContext {
    static constexpr std::size_t kMaxFrames = 128; // slots; indices wrap here
    static constexpr std::size_t kRingBytes = 1024; // payload ring; offsets wrap here
    static constexpr std::size_t kMaxPayload = 255;

    std::array<MinTransportFrame, kMaxFrames> transportFrames {};
    std::uint32_t lastAckSentTimeMs = 0;
    std::uint32_t lastReceivedAnythingMs = 0; // any frame that passed its checks
    std::uint32_t lastReceivedFrameMs = 0; // a transport application frame

    // Diagnostics: nothing acts on them.
    std::uint32_t framesRefused = 0;
    std::uint32_t spuriousAcks = 0;
    std::uint32_t sequenceMismatchDrops = 0;
    std::uint32_t resetsReceived = 0;

    std::uint16_t ringBytesUsed = 0;
    std::uint16_t ringBytesUsedHighWater = 0;
    std::uint16_t ringTail = 0;

    std::uint8_t framesQueued = 0;
    std::uint8_t framesQueuedHighWater = 0;
    std::uint8_t head = 0;
    std::uint8_t tail = 0;

    std::uint8_t windowStart = 0; // oldest unacknowledged sequence number
    std::uint8_t windowEnd = 0; // next sequence number to send
    std::uint8_t nextExpected = 0; // next sequence number from the peer

    std::array<std::uint8_t, kRingBytes> ring {};
    std::array<std::uint8_t, kMaxPayload> rxPayload {};

    std::uint32_t rxFrameCrc = 0; // as received
    std::uint32_t rxCrc = 0; // running, over the received bytes
    std::uint32_t txCrc = 0; // running, over the bytes sent

    std::uint8_t rxAaSeen = 0; // consecutive 0xAA, 0 to 2
    std::uint8_t rxState = 0;
    std::uint8_t rxPayloadReceived = 0;
    std::uint8_t rxIdControl = 0;
    std::uint8_t rxSeq = 0;
    std::uint8_t rxBytesToCome = 0;
    std::uint8_t rxLength = 0;
    std::uint8_t txAaCountdown = 0; // 0xAA still allowed before a stuffing byte
    std::uint8_t port = 0;

    MinShim* shim = nullptr;
    std::uint32_t nowMs = 0; // taken at each poll
};
