#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "Min.h"

// The far end of a dongle's line, as the dongle is: a MIN receiver that
// acknowledges what it takes, counts the keyboard frames, and reports its
// state byte now and then, since the link takes a silent line for a lost
// one.
class MinFarEnd final : public MinShim {
public:
    // Well inside the link's three seconds of allowed silence.
    static constexpr auto kStateReportInterval = std::chrono::milliseconds { 500 };

    MinFarEnd(int fd, std::uint8_t state);

    // Serves the line for at most the timeout.
    void pump(int timeoutMs);

    [[nodiscard]] std::int64_t keyboardFrames() const { return keyboardFrames_; }

    void minApplicationHandler(
        std::uint8_t id, const std::uint8_t* payload, std::uint8_t length, std::uint8_t port) override;
    std::uint32_t minTimeMs() override;
    std::uint16_t minTxSpace(std::uint8_t port) override;
    void minTxStart(std::uint8_t port) override;
    void minTxByte(std::uint8_t port, std::uint8_t byte) override;
    void minTxFinished(std::uint8_t port) override;

private:
    int fd_;
    std::uint8_t state_;
    MinContext context_ {};
    std::vector<std::uint8_t> out_;
    std::int64_t keyboardFrames_ = 0;
    std::chrono::steady_clock::time_point nextStateReport_ {};
};
