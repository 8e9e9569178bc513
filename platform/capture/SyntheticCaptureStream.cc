#include "SyntheticCaptureStream.h"

#include <algorithm> // for std::max
#include <cstring> // for std::memcpy
#include <utility> // for std::move

#include "LoggedThread.h"
#include "MutexLock.h"
#include "SyntheticPicture.h"

SyntheticCaptureStream::SyntheticCaptureStream(const CapFormatInfo& format,
    std::shared_ptr<const std::atomic<bool>> framesStop, std::function<void()> onClosed,
    std::shared_ptr<Counters> counters, std::uint32_t barRotation)
    : width_(format.width)
    , height_(format.height)
    , barRotation_(barRotation)
    // A format without a rate makes one frame a second.
    , period_(
          std::chrono::nanoseconds { std::chrono::seconds { 1 } } / std::max<std::uint32_t>(format.fps, 1))
    , framesStop_(std::move(framesStop))
    , onClosed_(std::move(onClosed))
    , counters_(std::move(counters))
{
    producer_ = startLoggedThread([this] { producerThreadRoutine(); });
}

SyntheticCaptureStream::~SyntheticCaptureStream()
{
    {
        MutexLock lock(mutex_);
        stopping_ = true;
    }
    stopRequested_.notify_all();
    producer_.join();
    {
        MutexLock lock(mutex_);
        std::vector<std::uint8_t>().swap(newest_);
    }
    if (onClosed_)
        onClosed_();
}

void SyntheticCaptureStream::producerThreadRoutine()
{
    const std::size_t frameBytes = std::size_t { width_ } * height_ * 3;
    // Drawn outside the lock into a buffer of its own, then swapped in: a
    // capture copies the previous frame meanwhile.
    std::vector<std::uint8_t> drawing(frameBytes);
    auto next = std::chrono::steady_clock::now();
    std::uint64_t number = 0;
    for (;;) {
        {
            MutexLock lock(mutex_);
            if (lock.waitUntil(stopRequested_, next, [this] {
                    mutex_.assertHeld();
                    return stopping_;
                }))
                return;
        }
        if (!framesStop_ || !framesStop_->load()) {
            SyntheticPicture::draw(
                static_cast<std::uint32_t>(number), width_, height_, drawing, barRotation_);
            MutexLock lock(mutex_);
            newest_.swap(drawing);
            if (drawing.size() != frameBytes)
                drawing.resize(frameBytes);
            produced_ = ++number;
            fresh_ = true;
            if (counters_)
                ++counters_->produced;
        }
        next += period_;
        // A producer that fell behind (a slow machine, a debugger) makes
        // the next frame at once and keeps its rate from there, rather than
        // making up the frames it missed in a burst.
        const auto now = std::chrono::steady_clock::now();
        if (next < now)
            next = now;
    }
}

bool SyntheticCaptureStream::hasNewFrame()
{
    MutexLock lock(mutex_);
    return fresh_;
}

bool SyntheticCaptureStream::captureFrame(std::span<std::uint8_t> rgb)
{
    MutexLock lock(mutex_);
    if (produced_ == 0 || rgb.size() != newest_.size())
        return false;
    std::memcpy(rgb.data(), newest_.data(), newest_.size());
    fresh_ = false;
    if (counters_)
        ++counters_->captures;
    return true;
}

std::uint64_t SyntheticCaptureStream::framesProduced() const
{
    MutexLock lock(mutex_);
    return produced_;
}
