#pragma once

#include <cstdint>
#include <vector>

#include "Min.h"

// A shim for tests: the clock is a number the test moves, the output room
// a number the test sets, every byte written is kept, and every frame for
// the application is recorded.
class MinTestShim : public MinShim {
public:
    struct Frame {
        std::uint8_t id = 0;
        std::vector<std::uint8_t> payload;
    };

    void minApplicationHandler(
        std::uint8_t id, const std::uint8_t* payload, std::uint8_t length, std::uint8_t) override
    {
        received.push_back(Frame { id, std::vector<std::uint8_t>(payload, payload + length) });
    }
    std::uint32_t minTimeMs() override { return nowMs; }
    std::uint16_t minTxSpace(std::uint8_t) override { return txSpace; }
    void minTxFinished(std::uint8_t) override { ++framesFinished; }
    void minTxStart(std::uint8_t) override { ++framesStarted; }
    void minTxByte(std::uint8_t, std::uint8_t byte) override { wire.push_back(byte); }

    // Takes the bytes written so far.
    std::vector<std::uint8_t> takeWire()
    {
        std::vector<std::uint8_t> bytes;
        bytes.swap(wire);
        return bytes;
    }

    std::uint32_t nowMs = 0;
    std::uint16_t txSpace = 512;
    std::vector<std::uint8_t> wire;
    std::vector<Frame> received;
    int framesStarted = 0;
    int framesFinished = 0;
};
