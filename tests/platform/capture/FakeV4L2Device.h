#pragma once

#include <linux/videodev2.h>

#include <chrono>
#include <condition_variable>
#include <cstdint> // for UINT32_MAX
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Mutex.h"
#include "ThreadAnnotations.h"
#include "V4L2Calls.h"

// One video4linux camera as its interface describes it, as the back-end
// sees it through the conversion library: it lists its formats, their
// frame sizes and frame intervals, takes a 24-bit RGB format at any size
// it lists, and streams through memory-mapped buffers the test fills one
// frame at a time. Its descriptor is an eventfd, readable while a filled
// buffer waits, so the stream's real wait on it works. The test can make
// the device disappear, as an unplugged camera does.
class FakeV4L2Device final : public V4L2Calls {
public:
    enum class IntervalKind { Discrete, Stepwise, Continuous, Unlisted };

    struct Format {
        std::uint32_t pixelFormat = V4L2_PIX_FMT_YUYV;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes; // width, height
        IntervalKind intervalKind = IntervalKind::Discrete;
        // Discrete: the intervals listed. Stepwise and continuous: the
        // shortest and the longest.
        std::vector<v4l2_fract> intervals;
    };

    // How the device shows that it is gone.
    enum class Disappearance {
        HangUp, // the wait reports an error and a hang-up
        DequeueFails, // the wait says a buffer is ready; taking it fails
    };

    // What the next dequeue hands over in place of a good buffer.
    enum class Tamper {
        IndexBeyondBuffers, // the filled buffer, under an index it never had
        ErrorFlag, // the filled buffer, flagged as damaged
        OversizeBytesUsed, // the filled buffer, claiming more bytes than it has
    };

    explicit FakeV4L2Device(std::vector<Format> formats, std::uint32_t rowPadding = 0);
    ~FakeV4L2Device() override;

    FakeV4L2Device(const FakeV4L2Device&) = delete;
    FakeV4L2Device& operator=(const FakeV4L2Device&) = delete;
    FakeV4L2Device(FakeV4L2Device&&) = delete;
    FakeV4L2Device& operator=(FakeV4L2Device&&) = delete;

    int open(const char* path, int flags) override;
    int ioctl(int fd, unsigned long request, void* argument) override;
    void* mmap(std::size_t length, int protection, int flags, int fd, off_t offset) override;
    int munmap(void* start, std::size_t length) override;
    int close(int fd) override;
    int poll(pollfd* fds, nfds_t count, int timeoutMs) override;

    // Fills the oldest queued buffer with a packed RGB frame, laid out in
    // the device's rows; false when no buffer is queued.
    bool deliver(std::span<const std::uint8_t> rgb);
    void disappear(Disappearance how);
    // The next `count` dequeues fail with the error. Taking a buffer, each
    // takes the oldest filled one out of the device's hands, as a driver
    // may despite the error; else the filled buffer stays, so the wait
    // keeps saying one is ready.
    static constexpr std::uint32_t kAlways = UINT32_MAX;
    void failDequeues(std::uint32_t count, int error, bool takesBuffer);
    void tamperNextDequeue(Tamper how);
    // The next wait fails with the error.
    void failNextWait(int error);

    // Waits until the condition on the device's record holds or the time
    // passes; whether it holds.
    struct Record {
        std::vector<std::string> requests; // the ioctls in order, by name
        std::uint32_t width = 0; // of the format set
        std::uint32_t height = 0;
        std::uint32_t bytesPerLine = 0;
        std::uint32_t buffers = 0; // requested and granted
        std::uint32_t mapped = 0; // buffers mapped now
        std::uint32_t queued = 0; // buffers with the device now
        bool streaming = false;
        int openDescriptors = 0;
        bool goneSeen = false; // a call was told the device is gone
        std::uint32_t dequeued = 0; // buffers taken back, all told
        std::uint32_t waits = 0; // polls begun, all told
        std::uint32_t waitsSinceDequeue = 0; // polls begun since the last buffer was taken or a dequeue failed
        std::uint32_t failedDequeues = 0; // all told
        std::uint32_t failedWaits = 0; // all told
    };
    [[nodiscard]] Record record() const;
    [[nodiscard]] bool waitFor(
        const std::function<bool(const Record&)>& holds, std::chrono::milliseconds limit) const;

private:
    struct Buffer {
        std::vector<std::uint8_t> memory;
        bool mapped = false;
        std::uint32_t bytesUsed = 0;
    };

    int control(unsigned long request, void* argument) QV_REQUIRES(mutex_);
    [[nodiscard]] const Format* formatOf(std::uint32_t pixelFormat) const;
    [[nodiscard]] bool listsSize(std::uint32_t width, std::uint32_t height) const;
    int fail(int error) QV_REQUIRES(mutex_);

    const std::vector<Format> formats_;
    const std::uint32_t rowPadding_;

    mutable Mutex mutex_;
    mutable std::condition_variable changed_;
    Record record_ QV_GUARDED_BY(mutex_);
    std::vector<Buffer> buffers_ QV_GUARDED_BY(mutex_);
    std::deque<std::uint32_t> incoming_ QV_GUARDED_BY(mutex_); // queued
    std::deque<std::uint32_t> done_ QV_GUARDED_BY(mutex_); // filled
    int fd_ QV_GUARDED_BY(mutex_) = -1;
    bool gone_ QV_GUARDED_BY(mutex_) = false;
    Disappearance disappearance_ QV_GUARDED_BY(mutex_) = Disappearance::HangUp;
    std::uint32_t dequeueFailures_ QV_GUARDED_BY(mutex_) = 0; // still to come
    int dequeueError_ QV_GUARDED_BY(mutex_) = 0;
    bool failureTakesBuffer_ QV_GUARDED_BY(mutex_) = false;
    std::optional<Tamper> tamper_ QV_GUARDED_BY(mutex_);
    int waitError_ QV_GUARDED_BY(mutex_) = 0; // 0: the next wait works
};
