#pragma once

#include <cstdint>
#include <span>

// One open stream of a capture back-end. Its frames come on a thread of its
// own; the newest is kept. Destroying the stream stops that thread and
// frees the stream's buffers before it returns.
class CaptureStream {
public:
    virtual ~CaptureStream() = default;

    // Whether a frame newer than the last one captured is waiting.
    [[nodiscard]] virtual bool hasNewFrame() = 0;
    // Copies the newest frame as 24-bit RGB, rows top to bottom, packed;
    // false when no frame has come yet or the buffer is not exactly the
    // frame's size.
    [[nodiscard]] virtual bool captureFrame(std::span<std::uint8_t> rgb) = 0;

protected:
    CaptureStream() = default;
    CaptureStream(const CaptureStream&) = default;
    CaptureStream& operator=(const CaptureStream&) = default;
};
