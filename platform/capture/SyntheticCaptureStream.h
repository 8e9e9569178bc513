#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "CapFormatInfo.h"
#include "CaptureStream.h"
#include "Mutex.h"
#include "ThreadAnnotations.h"

// A stream of a synthetic capture device: a producer thread draws the
// documented picture (SyntheticPicture) of each frame at the format's own
// rate, numbering the frames from 0, and hands it over as the newest. A
// capture copies the newest frame once; the producer never waits for it.
class SyntheticCaptureStream final : public CaptureStream {
public:
    // What the streams of one back-end count together.
    struct Counters {
        std::atomic<std::uint64_t> captures { 0 };
        std::atomic<std::uint64_t> produced { 0 };
    };

    // framesStop, while set, keeps the producer from making frames (a
    // stalled device); onClosed runs at the end of the destructor, once the
    // producer has ended and the buffers are freed; counters, when given,
    // counts the frames made and captured.
    SyntheticCaptureStream(const CapFormatInfo& format, std::shared_ptr<const std::atomic<bool>> framesStop,
        std::function<void()> onClosed, std::shared_ptr<Counters> counters = nullptr,
        std::uint32_t barRotation = 0);
    ~SyntheticCaptureStream() override;

    SyntheticCaptureStream(const SyntheticCaptureStream&) = delete;
    SyntheticCaptureStream& operator=(const SyntheticCaptureStream&) = delete;
    SyntheticCaptureStream(SyntheticCaptureStream&&) = delete;
    SyntheticCaptureStream& operator=(SyntheticCaptureStream&&) = delete;

    [[nodiscard]] bool hasNewFrame() override;
    [[nodiscard]] bool captureFrame(std::span<std::uint8_t> rgb) override;

    // The frames made so far; the newest is number framesProduced() - 1.
    [[nodiscard]] std::uint64_t framesProduced() const;

private:
    void producerThreadRoutine();

    const std::uint32_t width_;
    const std::uint32_t height_;
    const std::uint32_t barRotation_;
    const std::chrono::nanoseconds period_;
    const std::shared_ptr<const std::atomic<bool>> framesStop_;
    const std::function<void()> onClosed_;
    const std::shared_ptr<Counters> counters_;

    mutable Mutex mutex_;
    std::condition_variable stopRequested_;
    bool stopping_ QV_GUARDED_BY(mutex_) = false;
    std::vector<std::uint8_t> newest_ QV_GUARDED_BY(mutex_);
    std::uint64_t produced_ QV_GUARDED_BY(mutex_) = 0;
    bool fresh_ QV_GUARDED_BY(mutex_) = false; // newest_ not captured yet
    std::thread producer_;
};
