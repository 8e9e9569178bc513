// The link's threads: heartbeat, watchdog, the MIN poll and send, and the dispatch of received frames.

#include "Dongle.h"

#include <wx/log.h>

#include "Bus.h"
#include "KVMIPDongleRequestPayload.h"
#include "LimitedLog.h"
#include "LogFront.h"
#include "Min.h"
#include "MinFrameId.h"
#include "MutexLock.h"

namespace {

// How long a queue's consumer waits before it looks at the stop flag
// again; a push or an end marker wakes it at once, this only bounds a lost
// wake-up.
constexpr auto kQueueWait = std::chrono::milliseconds { 100 };

// What the base reads of the frames it handles itself.
constexpr std::uint8_t kFirmwareVersionBytes = 3;
constexpr std::uint8_t kStateBytes = 1;
constexpr std::uint8_t kSyncReplyBytes = 1;

std::int64_t nanosecondsOf(std::chrono::steady_clock::time_point time)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

std::int64_t wholeSecondsOf(std::int64_t nanoseconds)
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::nanoseconds { nanoseconds }).count();
}

} // namespace

void Dongle::heartbeatThreadRoutine()
{
    while (!waitForStop(options_.heartbeatInterval))
        queueFrame(MIN_ID_HEARTBEAT, nullptr, 0);
}

void Dongle::watchdogThreadRoutine()
{
    while (!waitForStop(options_.watchdogInterval)) {
        // Compared in whole seconds: what counts is how many second
        // boundaries the silence spans, so three of them in a little over
        // two seconds are enough.
        const std::int64_t silence
            = wholeSecondsOf(nanosecondsOf(options_.monotonicClock())) - wholeSecondsOf(lastFrameTimeNs_);
        if (silence < kSilenceLimit.count())
            continue;
        setState(kStateSilent);
        // Behind the lost contact, which the main loop hears of first.
        postNews(BUS_DONGLE_RESTART_IO, 0);
        return;
    }
}

void Dongle::minPollThreadRoutine()
{
    do {
        MutexLock lock(minMutex_);
        minPoll(minContext_, nullptr, 0);
    } while (!waitForStop(options_.pollInterval));
}

void Dongle::minTxThreadRoutine()
{
    // Ends on the end marker alone, not on the stop flag: a frame queued
    // just before a stop (a button's release) still goes into MIN, and the
    // stop's last poll puts it on the wire.
    for (;;) {
        std::optional<std::unique_ptr<DongleFrame>> entry = sendQueue_.pop(kQueueWait);
        if (!entry)
            continue;
        const std::unique_ptr<DongleFrame>& frame = *entry;
        if (!frame)
            return;
        if (frame->drainMark) {
            {
                MutexLock lock(minMutex_);
                if (drainMarksAhead_ > 0)
                    --drainMarksAhead_;
                drainTarget_ = framesTaken_;
            }
            drainChanged_.notify_all();
            continue;
        }
        bool queued = false;
        {
            MutexLock lock(minMutex_);
            queued = minQueueFrame(minContext_, frame->id, frame->payload.data(), frame->length);
            framesTaken_ += queued ? 1 : 0;
        }
        if (!queued) {
            QV_LOG_MESSAGE("Failed to queue min frame!");
            // Lost: the concrete dongle sends what it wants once MIN has
            // room again (a release must not be lost with it).
            minRefused_ = true;
        }
    }
}

void Dongle::ioContextThreadRoutine()
{
    ioContext_->run();
}

void Dongle::rxDispatchThreadRoutine()
{
    while (!stop_) {
        std::optional<std::unique_ptr<DongleFrame>> entry = receiveQueue_.pop(kQueueWait);
        if (!entry)
            continue;
        const std::unique_ptr<DongleFrame>& frame = *entry;
        if (!frame)
            return;
        dispatch(*frame);
    }
}

void Dongle::dispatch(const DongleFrame& frame)
{
    stampLastFrameTime();
    switch (frame.id) {
    case MIN_ID_FIRMWARE_VERSION:
        if (payloadHolds(frame, kFirmwareVersionBytes)) {
            firmwareVersion_ = static_cast<std::uint32_t>(frame.payload[0])
                | static_cast<std::uint32_t>(frame.payload[1]) << 8
                | static_cast<std::uint32_t>(frame.payload[2]) << 16;
        }
        return;
    case MIN_ID_STATE_REPORT:
        if (payloadHolds(frame, kStateBytes)) {
            setState(frame.payload[0]);
            stampLastFrameTime();
        }
        return;
    case MIN_ID_STATE_UPDATE:
        if (payloadHolds(frame, kStateBytes))
            setState(frame.payload[0]);
        return;
    case MIN_ID_SYNC_REPLY:
        if (payloadHolds(frame, kSyncReplyBytes)) {
            {
                MutexLock lock(syncReplyMutex_);
                syncReplyArrived_ = true;
                syncReplyValue_ = frame.payload[0];
            }
            syncReplyChanged_.notify_all();
        }
        return;
    default:
        handleDongleFrame(frame);
        return;
    }
}

bool Dongle::payloadHolds(const DongleFrame& frame, std::uint8_t needed) const
{
    if (frame.length >= needed)
        return true;
    QV_LOG_LIMITED_MESSAGE("dongle " + portName_.utf8_string(),
        "Dongle %s sent frame %u with %u payload bytes, %u needed; ignored", portName_,
        static_cast<unsigned>(frame.id), static_cast<unsigned>(frame.length), static_cast<unsigned>(needed));
    return false;
}

void Dongle::stampLastFrameTime()
{
    lastFrameTimeNs_ = nanosecondsOf(options_.monotonicClock());
}

bool Dongle::waitForStop(std::chrono::milliseconds limit)
{
    MutexLock lock(waitMutex_);
    return lock.waitFor(waitChanged_, limit, [this] { return stop_.load(); });
}

bool Dongle::waitForDestruction(std::chrono::milliseconds limit)
{
    MutexLock lock(waitMutex_);
    return lock.waitFor(waitChanged_, limit, [this] { return destroying_.load(); });
}

void Dongle::setStop(bool stop)
{
    {
        MutexLock lock(waitMutex_);
        stop_ = stop;
    }
    waitChanged_.notify_all();
}
