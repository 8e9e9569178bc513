#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CapFormatInfo.h"
#include "CaptureStream.h"
#include "Mutex.h"
#include "ThreadAnnotations.h"
#include "V4L2Calls.h"

// A memory-mapped stream of a video4linux camera in 24-bit RGB, converted
// by the conversion library, read on a thread of its own. A failed dequeue
// the driver may recover from (an I/O error) is waited out up to a bound;
// a buffer flagged as damaged, or whose index or size does not fit its
// mapping, goes back to the driver unseen.
class V4L2CaptureStream final : public CaptureStream {
public:
    // Opens the device at the size and rate; null, with the reason logged,
    // when the device refuses.
    [[nodiscard]] static std::unique_ptr<V4L2CaptureStream> open(
        std::shared_ptr<V4L2Calls> calls, const std::string& path, const CapFormatInfo& format);
    ~V4L2CaptureStream() override;

    V4L2CaptureStream(const V4L2CaptureStream&) = delete;
    V4L2CaptureStream& operator=(const V4L2CaptureStream&) = delete;
    V4L2CaptureStream(V4L2CaptureStream&&) = delete;
    V4L2CaptureStream& operator=(V4L2CaptureStream&&) = delete;

    [[nodiscard]] bool hasNewFrame() override;
    [[nodiscard]] bool captureFrame(std::span<std::uint8_t> rgb) override;

private:
    struct Mapping {
        void* start = nullptr;
        std::size_t length = 0;
    };

    V4L2CaptureStream(std::shared_ptr<V4L2Calls> calls, int fd, int stopFd, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
        std::vector<Mapping> mappings);
    void readerThreadRoutine();
    // Gives the buffer back to the driver to fill again.
    void requeue(std::uint32_t index);
    // Gives back every buffer the driver holds neither queued nor filled:
    // those a failed or unreadable dequeue handed over.
    void requeueReturnedBuffers();
    // Waits that long; false when the stream is to stop (or the wait
    // failed, logged).
    [[nodiscard]] bool pauseUnlessStopped(std::chrono::milliseconds pause);

    const std::shared_ptr<V4L2Calls> calls_;
    const int fd_;
    const int stopFd_;
    const std::uint32_t width_;
    const std::uint32_t height_;
    const std::uint32_t stride_; // bytes a row as the device fills them
    std::vector<Mapping> mappings_;

    mutable Mutex mutex_;
    std::vector<std::uint8_t> newest_ QV_GUARDED_BY(mutex_);
    bool arrived_ QV_GUARDED_BY(mutex_) = false; // some frame came
    bool fresh_ QV_GUARDED_BY(mutex_) = false;
    std::thread reader_;
};
