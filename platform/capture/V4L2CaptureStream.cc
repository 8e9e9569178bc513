#include "V4L2CaptureStream.h"

#include <fcntl.h> // for O_RDWR
#include <linux/videodev2.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <wx/log.h>

#include "LogFront.h"
#include "LoggedThread.h"
#include "MutexLock.h"

namespace {

constexpr std::uint32_t kBuffers = 4;
constexpr std::uint32_t kFewestBuffers = 2;
// A driver reports a passing fault (the signal lost while the target
// reboots, a damaged transfer) as a failed dequeue; the stream waits a
// moment after each and gives up only after this many in a row, so at
// least a second of nothing but failures.
constexpr std::uint32_t kDequeueFailureLimit = 50;
constexpr auto kDequeueRetryPause = std::chrono::milliseconds { 20 };

} // namespace

std::unique_ptr<V4L2CaptureStream> V4L2CaptureStream::open(
    std::shared_ptr<V4L2Calls> calls, const std::string& path, const CapFormatInfo& format)
{
    const int fd = calls->open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        QV_LOG_ERROR("Cannot open the camera %s: %s", path, std::strerror(errno));
        return nullptr;
    }
    std::vector<Mapping> mappings;
    const auto fail = [&](const char* what) -> std::unique_ptr<V4L2CaptureStream> {
        QV_LOG_ERROR("Cannot stream the camera %s (%s): %s", path, what, std::strerror(errno));
        for (const Mapping& mapping : mappings)
            calls->munmap(mapping.start, mapping.length);
        v4l2_requestbuffers none {};
        none.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        none.memory = V4L2_MEMORY_MMAP;
        [[maybe_unused]] const int freed = calls->ioctl(fd, VIDIOC_REQBUFS, &none);
        calls->close(fd);
        return nullptr;
    };

    v4l2_format picture {};
    picture.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    picture.fmt.pix.width = format.width;
    picture.fmt.pix.height = format.height;
    picture.fmt.pix.pixelformat = V4L2_PIX_FMT_RGB24;
    picture.fmt.pix.field = V4L2_FIELD_ANY;
    if (calls->ioctl(fd, VIDIOC_S_FMT, &picture) != 0)
        return fail("format");
    if (picture.fmt.pix.pixelformat != V4L2_PIX_FMT_RGB24 || picture.fmt.pix.width != format.width
        || picture.fmt.pix.height != format.height) {
        errno = EINVAL;
        return fail("format");
    }
    const std::uint32_t stride
        = picture.fmt.pix.bytesperline != 0 ? picture.fmt.pix.bytesperline : format.width * 3;
    if (format.fps != 0) {
        v4l2_streamparm rate {};
        rate.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        rate.parm.capture.timeperframe.numerator = 1;
        rate.parm.capture.timeperframe.denominator = format.fps;
        // A device without rate control streams at its own.
        [[maybe_unused]] const int paced = calls->ioctl(fd, VIDIOC_S_PARM, &rate);
    }

    v4l2_requestbuffers request {};
    request.count = kBuffers;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (calls->ioctl(fd, VIDIOC_REQBUFS, &request) != 0)
        return fail("buffers");
    if (request.count < kFewestBuffers) {
        errno = ENOMEM;
        return fail("buffers");
    }
    for (std::uint32_t index = 0; index < request.count; ++index) {
        v4l2_buffer buffer {};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = index;
        if (calls->ioctl(fd, VIDIOC_QUERYBUF, &buffer) != 0)
            return fail("buffer");
        void* start
            = calls->mmap(buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, buffer.m.offset);
        if (start == MAP_FAILED)
            return fail("mapping");
        mappings.push_back({ start, buffer.length });
        if (calls->ioctl(fd, VIDIOC_QBUF, &buffer) != 0)
            return fail("queue");
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (calls->ioctl(fd, VIDIOC_STREAMON, &type) != 0)
        return fail("start");
    const int stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd < 0) {
        [[maybe_unused]] const int stopped = calls->ioctl(fd, VIDIOC_STREAMOFF, &type);
        return fail("stop signal");
    }
    return std::unique_ptr<V4L2CaptureStream>(
        new V4L2CaptureStream(std::move(calls), fd, stopFd, format.width, format.height, stride, std::move(mappings)));
}

V4L2CaptureStream::V4L2CaptureStream(std::shared_ptr<V4L2Calls> calls, int fd, int stopFd, std::uint32_t width, std::uint32_t height,
    std::uint32_t stride, std::vector<Mapping> mappings)
    : calls_(std::move(calls))
    , fd_(fd)
    , stopFd_(stopFd)
    , width_(width)
    , height_(height)
    , stride_(stride)
    , mappings_(std::move(mappings))
{
    reader_ = startLoggedThread([this] { readerThreadRoutine(); });
}

V4L2CaptureStream::~V4L2CaptureStream()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(stopFd_, &one, sizeof one);
    reader_.join();
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    [[maybe_unused]] const int stopped = calls_->ioctl(fd_, VIDIOC_STREAMOFF, &type);
    for (const Mapping& mapping : mappings_)
        calls_->munmap(mapping.start, mapping.length);
    // The driver's buffers are freed before the device is closed, so that
    // the next stream of the device finds it free.
    v4l2_requestbuffers none {};
    none.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    none.memory = V4L2_MEMORY_MMAP;
    [[maybe_unused]] const int freed = calls_->ioctl(fd_, VIDIOC_REQBUFS, &none);
    calls_->close(fd_);
    ::close(stopFd_);
}

void V4L2CaptureStream::readerThreadRoutine()
{
    const std::size_t row = std::size_t { width_ } * 3;
    // The bytes a whole frame takes in the device's rows: the last row
    // needs no padding after it.
    const std::size_t frameBytes = std::size_t { stride_ } * (height_ - 1) + row;
    std::vector<std::uint8_t> copy(row * height_);
    std::uint32_t failures = 0; // dequeues failed in a row
    for (;;) {
        std::array<pollfd, 2> waits { { { stopFd_, POLLIN, 0 }, { fd_, POLLIN, 0 } } };
        if (calls_->poll(waits.data(), waits.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            QV_LOG_ERROR("The camera stopped streaming: its wait failed: %s", std::strerror(errno));
            return;
        }
        if (waits[0].revents != 0)
            return;
        if ((waits[1].revents & (POLLERR | POLLHUP)) != 0) {
            QV_LOG_ERROR("The camera stopped streaming");
            return;
        }
        v4l2_buffer buffer {};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        if (calls_->ioctl(fd_, VIDIOC_DQBUF, &buffer) != 0) {
            const int error = errno;
            if (error == EAGAIN)
                continue;
            // Only an I/O error may pass; any other says the stream or
            // the device is gone for good.
            if (error != EIO) {
                QV_LOG_ERROR("The camera stopped streaming: %s", std::strerror(error));
                return;
            }
            if (++failures > kDequeueFailureLimit) {
                QV_LOG_ERROR("The camera stopped streaming: %s, %u times in a row", std::strerror(error),
                    static_cast<unsigned>(failures));
                return;
            }
            // The driver may hand a buffer over despite the error without
            // saying which; lost, the stream would run dry.
            requeueReturnedBuffers();
            if (!pauseUnlessStopped(kDequeueRetryPause))
                return;
            continue;
        }
        failures = 0;
        if (buffer.index >= mappings_.size()) {
            // No buffer of ours: the one the driver handed over is found
            // by asking.
            requeueReturnedBuffers();
            continue;
        }
        const Mapping& mapping = mappings_[buffer.index];
        // A buffer flagged with an error holds a damaged picture; one that
        // claims more bytes than its mapping, or fewer than a frame, is
        // not the frame set up.
        const bool whole = (buffer.flags & V4L2_BUF_FLAG_ERROR) == 0 && buffer.bytesused <= mapping.length
            && buffer.bytesused >= frameBytes && mapping.length >= frameBytes;
        if (whole) {
            const auto* source = static_cast<const std::uint8_t*>(mapping.start);
            for (std::uint32_t y = 0; y < height_; ++y)
                std::memcpy(copy.data() + y * row, source + std::size_t { y } * stride_, row);
        }
        requeue(buffer.index);
        if (!whole)
            continue;
        MutexLock lock(mutex_);
        newest_.swap(copy);
        if (copy.size() != newest_.size())
            copy.resize(newest_.size());
        arrived_ = true;
        fresh_ = true;
    }
}

void V4L2CaptureStream::requeue(std::uint32_t index)
{
    v4l2_buffer buffer {};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = index;
    [[maybe_unused]] const int requeued = calls_->ioctl(fd_, VIDIOC_QBUF, &buffer);
}

void V4L2CaptureStream::requeueReturnedBuffers()
{
    for (std::uint32_t index = 0; index < mappings_.size(); ++index) {
        v4l2_buffer buffer {};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = index;
        if (calls_->ioctl(fd_, VIDIOC_QUERYBUF, &buffer) != 0)
            continue;
        if ((buffer.flags & (V4L2_BUF_FLAG_QUEUED | V4L2_BUF_FLAG_DONE)) == 0)
            requeue(index);
    }
}

bool V4L2CaptureStream::pauseUnlessStopped(std::chrono::milliseconds pause)
{
    pollfd stop { stopFd_, POLLIN, 0 };
    const int ready = calls_->poll(&stop, 1, static_cast<int>(pause.count()));
    if (ready < 0 && errno != EINTR) {
        QV_LOG_ERROR("The camera stopped streaming: its wait failed: %s", std::strerror(errno));
        return false;
    }
    return ready <= 0 || stop.revents == 0;
}

bool V4L2CaptureStream::hasNewFrame()
{
    MutexLock lock(mutex_);
    return fresh_;
}

bool V4L2CaptureStream::captureFrame(std::span<std::uint8_t> rgb)
{
    MutexLock lock(mutex_);
    if (!arrived_ || rgb.size() != newest_.size())
        return false;
    std::memcpy(rgb.data(), newest_.data(), newest_.size());
    fresh_ = false;
    return true;
}
