#pragma once

#include <cstdint>

// How a MIN context reaches its serial port, its clock and its application.
// The context calls these with its owner's lock held; none may call back
// into the context. The owner implements them and owns the context; the
// context never deletes its shim, so there is no virtual destructor.
class MinShim {
public:
    // A frame for the application has arrived: copy it away, nothing more.
    virtual void minApplicationHandler(
        std::uint8_t id, const std::uint8_t* payload, std::uint8_t length, std::uint8_t port)
        = 0;
    // Milliseconds from any start; it may wrap.
    [[nodiscard]] virtual std::uint32_t minTimeMs() = 0;
    // Bytes the output can take now.
    [[nodiscard]] virtual std::uint16_t minTxSpace(std::uint8_t port) = 0;
    virtual void minTxFinished(std::uint8_t port) = 0;
    virtual void minTxStart(std::uint8_t port) = 0;
    // One byte on the wire, stuffing bytes included.
    virtual void minTxByte(std::uint8_t port, std::uint8_t byte) = 0;

protected:
    MinShim() = default;
    ~MinShim() = default;
    MinShim(const MinShim&) = default;
    MinShim& operator=(const MinShim&) = default;
};
