/*
 * Plays the device side of a MIN line over a file descriptor. Each pump() queues a state report
 * when one is due, reads what has arrived and hands it to minPoll(), which calls back into this
 * object for the time, the output space, received frames and the bytes to send. Nothing here runs
 * on its own, so the line is only served while the owner keeps calling pump().
 */
#include "MinFarEnd.h"

#include <poll.h>
#include <unistd.h>

#include "MinFrameId.h"

namespace {

constexpr std::uint16_t kFarEndTxSpace = 512;

} // namespace

MinFarEnd::MinFarEnd(int fd, std::uint8_t state)
    : fd_(fd)
    , state_(state)
{
    minInitContext(context_, 0, this);
}

void MinFarEnd::pump(int timeoutMs)
{
    const auto now = std::chrono::steady_clock::now();
    // The due time starts at the clock's epoch, so the first pump() reports at once.
    if (now >= nextStateReport_) {
        (void)minQueueFrame(context_, MIN_ID_STATE_REPORT, &state_, 1);
        nextStateReport_ = now + kStateReportInterval;
    }
    pollfd request { fd_, POLLIN, 0 };
    std::uint8_t bytes[512];
    ssize_t count = 0;
    if (::poll(&request, 1, timeoutMs) > 0 && (request.revents & POLLIN))
        count = ::read(fd_, bytes, sizeof bytes);
    // Polled even when nothing was read, since this call also sends the queued report.
    minPoll(context_, bytes, count > 0 ? static_cast<std::uint32_t>(count) : 0);
}

void MinFarEnd::minApplicationHandler(std::uint8_t id, const std::uint8_t*, std::uint8_t, std::uint8_t)
{
    if (id == MIN_ID_KEYBOARD_REPORT)
        ++keyboardFrames_;
}

std::uint32_t MinFarEnd::minTimeMs()
{
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

std::uint16_t MinFarEnd::minTxSpace(std::uint8_t)
{
    return kFarEndTxSpace;
}

void MinFarEnd::minTxStart(std::uint8_t)
{
    out_.clear();
}

void MinFarEnd::minTxByte(std::uint8_t, std::uint8_t byte)
{
    out_.push_back(byte);
}

// Writes the bytes gathered since minTxStart() in one call instead of one per byte.
void MinFarEnd::minTxFinished(std::uint8_t)
{
    if (!out_.empty() && ::write(fd_, out_.data(), out_.size()) < 0)
        out_.clear();
}
