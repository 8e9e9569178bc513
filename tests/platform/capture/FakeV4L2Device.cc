/*
 * Plays a V4L2 capture device in memory, answering open, ioctl, mmap, poll and close as a driver
 * would, so that streaming code can be tested without hardware. A buffer goes from QBUF into
 * incoming_, is filled by deliver and moves to done_, and leaves through DQBUF. The descriptor is
 * a real eventfd whose count follows the filled buffers, which lets the system's own poll wait on
 * it. The test side delivers frames and injects failures from other threads, so state is guarded
 * by mutex_. What happens is noted in record_, and changed_ wakes a test waiting for it in
 * waitFor.
 */
#include "FakeV4L2Device.h"

#include <sys/eventfd.h>
#include <sys/mman.h> // for MAP_FAILED
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility> // for std::exchange

#include "MutexLock.h"

namespace {

// Buffer offsets for mmap are the device's own cookies; a page apart, as a
// driver hands them out.
constexpr off_t kOffsetStep = 4096;

// strncpy fills the rest of the first size - 1 bytes with zeros but leaves the last byte alone. A
// text that long would need the last byte to be zero already, as it is in the cleared
// v4l2_capability.
void copyText(__u8* into, std::size_t size, const char* text)
{
    std::strncpy(reinterpret_cast<char*>(into), text, size - 1);
}

} // namespace

// Some requests read the first format, its first size or the ends of its interval list without
// checking, so a device that is asked for them needs these lists filled. rowPadding is the number
// of extra bytes after the pixels of each row.
FakeV4L2Device::FakeV4L2Device(std::vector<Format> formats, std::uint32_t rowPadding)
    : formats_(std::move(formats))
    , rowPadding_(rowPadding)
{
}

// Closes the eventfd if the code under test left it open, so that a failing test does not leak a
// descriptor.
FakeV4L2Device::~FakeV4L2Device()
{
    MutexLock lock(mutex_);
    if (fd_ >= 0)
        ::close(fd_);
}

// Follows the system call convention of -1 with the reason in errno, so that handlers can fail in
// one statement.
int FakeV4L2Device::fail(int error)
{
    errno = error;
    return -1;
}

// One descriptor at a time: a second open gets EBUSY, and a device that has disappeared gets
// ENODEV whether or not it is open.
int FakeV4L2Device::open(const char* /*path*/, int /*flags*/)
{
    MutexLock lock(mutex_);
    if (gone_ || fd_ >= 0) {
        errno = gone_ ? ENODEV : EBUSY;
        return -1;
    }
    // A semaphore: one count for each filled buffer waiting.
    fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
    if (fd_ >= 0)
        ++record_.openDescriptors;
    changed_.notify_all();
    return fd_;
}

int FakeV4L2Device::close(int fd)
{
    MutexLock lock(mutex_);
    // The test for a negative fd_ is needed as well: while the device is closed fd_ is -1, and a
    // caller passing -1 would otherwise match it.
    if (fd != fd_ || fd_ < 0)
        return fail(EBADF);
    ::close(fd_);
    fd_ = -1;
    --record_.openDescriptors;
    changed_.notify_all();
    return 0;
}

int FakeV4L2Device::ioctl(int fd, unsigned long request, void* argument)
{
    MutexLock lock(mutex_);
    if (fd != fd_ || fd_ < 0)
        return fail(EBADF);
    const int result = control(request, argument);
    // Sent after failures too, because a refused request may also have changed the record a test
    // is waiting on.
    changed_.notify_all();
    return result;
}

// The pointer leads into formats_ and is null for a pixel format the device does not list.
const FakeV4L2Device::Format* FakeV4L2Device::formatOf(std::uint32_t pixelFormat) const
{
    const auto found = std::find_if(formats_.begin(), formats_.end(),
        [pixelFormat](const Format& format) { return format.pixelFormat == pixelFormat; });
    return found == formats_.end() ? nullptr : &*found;
}

bool FakeV4L2Device::listsSize(std::uint32_t width, std::uint32_t height) const
{
    return std::any_of(formats_.begin(), formats_.end(), [&](const Format& format) {
        return std::find(format.sizes.begin(), format.sizes.end(), std::pair { width, height })
            != format.sizes.end();
    });
}

// Carries out one request; ioctl calls it with mutex_ held and the descriptor checked. Known
// requests are logged by name before their arguments are looked at, so refused ones appear in the
// record too.
int FakeV4L2Device::control(unsigned long request, void* argument)
{
    // Comes before everything else, so a vanished device logs no further requests. goneSeen tells
    // a test that the code under test has now met the loss.
    if (gone_) {
        record_.goneSeen = true;
        return fail(ENODEV);
    }
    switch (request) {
    case VIDIOC_QUERYCAP: {
        record_.requests.emplace_back("QUERYCAP");
        auto& capability = *static_cast<v4l2_capability*>(argument);
        capability = {};
        copyText(capability.driver, sizeof capability.driver, "fakecam");
        copyText(capability.card, sizeof capability.card, "Fake camera");
        copyText(capability.bus_info, sizeof capability.bus_info, "usb-0000:00:14.0-1");
        capability.device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
        capability.capabilities = capability.device_caps | V4L2_CAP_DEVICE_CAPS;
        return 0;
    }
    case VIDIOC_ENUM_FMT: {
        record_.requests.emplace_back("ENUM_FMT");
        auto& description = *static_cast<v4l2_fmtdesc*>(argument);
        // EINVAL past the last index is how a V4L2 listing ends. Callers count up from 0 until
        // they see it, and the size and interval listings below end the same way.
        if (description.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || description.index >= formats_.size())
            return fail(EINVAL);
        description.flags = 0;
        description.pixelformat = formats_[description.index].pixelFormat;
        copyText(description.description, sizeof description.description, "fake");
        return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
        record_.requests.emplace_back("ENUM_FRAMESIZES");
        auto& size = *static_cast<v4l2_frmsizeenum*>(argument);
        const Format* format = formatOf(size.pixel_format);
        if (format == nullptr || size.index >= format->sizes.size())
            return fail(EINVAL);
        size.type = V4L2_FRMSIZE_TYPE_DISCRETE;
        size.discrete.width = format->sizes[size.index].first;
        size.discrete.height = format->sizes[size.index].second;
        return 0;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
        record_.requests.emplace_back("ENUM_FRAMEINTERVALS");
        auto& interval = *static_cast<v4l2_frmivalenum*>(argument);
        const Format* format = formatOf(interval.pixel_format);
        if (format == nullptr
            || std::find(format->sizes.begin(), format->sizes.end(), std::pair { interval.width, interval.height })
                == format->sizes.end())
            return fail(EINVAL);
        // Discrete intervals are listed one by one, while a range takes the first and last entries
        // as its ends, so these have to be in order, shortest first. Unlisted answers ENOTTY, as a
        // driver without this request does.
        switch (format->intervalKind) {
        case IntervalKind::Discrete:
            if (interval.index >= format->intervals.size())
                return fail(EINVAL);
            interval.type = V4L2_FRMIVAL_TYPE_DISCRETE;
            interval.discrete = format->intervals[interval.index];
            return 0;
        case IntervalKind::Stepwise:
        case IntervalKind::Continuous:
            // A range has index 0 alone; a continuous one steps by 1/1.
            if (interval.index != 0)
                return fail(EINVAL);
            interval.type = format->intervalKind == IntervalKind::Stepwise ? V4L2_FRMIVAL_TYPE_STEPWISE
                                                                           : V4L2_FRMIVAL_TYPE_CONTINUOUS;
            interval.stepwise.min = format->intervals.front();
            interval.stepwise.max = format->intervals.back();
            interval.stepwise.step = format->intervalKind == IntervalKind::Stepwise
                ? v4l2_fract { .numerator = 1, .denominator = 1000 }
                : v4l2_fract { .numerator = 1, .denominator = 1 };
            return 0;
        case IntervalKind::Unlisted:
            return fail(ENOTTY);
        }
        return fail(EINVAL);
    }
    case VIDIOC_G_PARM: {
        record_.requests.emplace_back("G_PARM");
        auto& parameters = *static_cast<v4l2_streamparm*>(argument);
        if (parameters.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || formats_.empty() || formats_[0].intervals.empty())
            return fail(EINVAL);
        parameters.parm.capture = {};
        parameters.parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
        // The answer is the first format's first interval, whichever format has been set.
        parameters.parm.capture.timeperframe = formats_[0].intervals.front();
        return 0;
    }
    case VIDIOC_S_PARM:
        // Accepted without effect: G_PARM goes on reporting the same interval afterwards.
        record_.requests.emplace_back("S_PARM");
        return 0;
    case VIDIOC_TRY_FMT:
    case VIDIOC_S_FMT: {
        const bool set = request == VIDIOC_S_FMT;
        record_.requests.emplace_back(set ? "S_FMT" : "TRY_FMT");
        auto& format = *static_cast<v4l2_format*>(argument);
        if (format.type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return fail(EINVAL);
        // The buffers were sized for the current format, so it cannot change while they exist. A
        // REQBUFS with a count of 0 drops them and makes S_FMT possible again.
        if (set && !buffers_.empty())
            return fail(EBUSY);
        // The conversion library offers RGB at each size the device has;
        // a size it lacks is changed to the first it has, as a driver does.
        if (format.fmt.pix.pixelformat != V4L2_PIX_FMT_RGB24 || !listsSize(format.fmt.pix.width, format.fmt.pix.height)) {
            format.fmt.pix.pixelformat = formats_.front().pixelFormat;
            format.fmt.pix.width = formats_.front().sizes.front().first;
            format.fmt.pix.height = formats_.front().sizes.front().second;
        }
        format.fmt.pix.field = V4L2_FIELD_NONE;
        // At width 640 with a padding of 64 a row is 640 * 3 + 64 = 1984 bytes, and 480 rows make
        // an image of 952320. A reader that assumes 1920 bytes a row would see the picture slant.
        format.fmt.pix.bytesperline = format.fmt.pix.width * 3 + rowPadding_;
        format.fmt.pix.sizeimage = format.fmt.pix.bytesperline * format.fmt.pix.height;
        // TRY_FMT only answers. S_FMT keeps the geometry in record_, which is more than a log
        // here: REQBUFS sizes the buffers from it and deliver places the rows by it.
        if (set) {
            record_.width = format.fmt.pix.width;
            record_.height = format.fmt.pix.height;
            record_.bytesPerLine = format.fmt.pix.bytesperline;
        }
        return 0;
    }
    case VIDIOC_REQBUFS: {
        record_.requests.emplace_back("REQBUFS");
        auto& request = *static_cast<v4l2_requestbuffers*>(argument);
        if (request.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || request.memory != V4L2_MEMORY_MMAP)
            return fail(EINVAL);
        // Replacing the buffers frees their memory, which would leave a mapped caller with
        // dangling pointers. Everything has to be unmapped and the stream stopped first.
        if (record_.streaming || record_.mapped != 0)
            return fail(EBUSY);
        buffers_.assign(request.count, Buffer {});
        for (Buffer& buffer : buffers_)
            buffer.memory.resize(std::size_t { record_.bytesPerLine } * record_.height);
        incoming_.clear();
        done_.clear();
        record_.buffers = request.count;
        record_.queued = 0;
        return 0;
    }
    case VIDIOC_QUERYBUF:
    case VIDIOC_QBUF: {
        const bool queue = request == VIDIOC_QBUF;
        record_.requests.emplace_back(queue ? "QBUF" : "QUERYBUF");
        auto& buffer = *static_cast<v4l2_buffer*>(argument);
        if (buffer.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || buffer.memory != V4L2_MEMORY_MMAP
            || buffer.index >= buffers_.size())
            return fail(EINVAL);
        buffer.length = static_cast<std::uint32_t>(buffers_[buffer.index].memory.size());
        // The offset encodes the index: buffer 2 gets 8192, and mmap divides by 4096 to get 2
        // back. It says nothing about where the memory lies, so buffers longer than a page do not
        // collide.
        buffer.m.offset = static_cast<std::uint32_t>(buffer.index * kOffsetStep);
        if (!queue) {
            // Whose hands the buffer is in, as a driver tells it.
            buffer.flags = buffers_[buffer.index].mapped ? V4L2_BUF_FLAG_MAPPED : 0;
            if (std::find(incoming_.begin(), incoming_.end(), buffer.index) != incoming_.end())
                buffer.flags |= V4L2_BUF_FLAG_QUEUED;
            if (std::find(done_.begin(), done_.end(), buffer.index) != done_.end())
                buffer.flags |= V4L2_BUF_FLAG_DONE;
            return 0;
        }
        // A buffer may be in one list at most. Queued twice, it could be filled again while the
        // application still reads it.
        if (std::find(incoming_.begin(), incoming_.end(), buffer.index) != incoming_.end()
            || std::find(done_.begin(), done_.end(), buffer.index) != done_.end())
            return fail(EINVAL);
        incoming_.push_back(buffer.index);
        ++record_.queued;
        return 0;
    }
    case VIDIOC_DQBUF: {
        record_.requests.emplace_back("DQBUF");
        auto& buffer = *static_cast<v4l2_buffer*>(argument);
        if (!record_.streaming)
            return fail(EINVAL);
        // Injected failures come before the look at done_, so they strike whether or not a frame
        // is waiting. A count of kAlways is never used up.
        if (dequeueFailures_ > 0) {
            if (dequeueFailures_ != kAlways)
                --dequeueFailures_;
            ++record_.failedDequeues;
            record_.waitsSinceDequeue = 0;
            // The buffer leaves done_ without its index being told to the caller, and one count is
            // read off so that the eventfd stays in step. Without this option the frame stays and
            // a later dequeue gets it.
            if (failureTakesBuffer_ && !done_.empty()) {
                std::uint64_t count = 0;
                [[maybe_unused]] const ssize_t taken = ::read(fd_, &count, sizeof count);
                done_.pop_front();
                --record_.queued;
            }
            return fail(dequeueError_);
        }
        if (done_.empty())
            return fail(EAGAIN);
        std::uint64_t count = 0;
        // Takes off the count that deliver added for this buffer. Left there, poll would go on
        // reporting a frame when done_ is empty.
        [[maybe_unused]] const ssize_t taken = ::read(fd_, &count, sizeof count);
        buffer.index = done_.front();
        done_.pop_front();
        buffer.bytesused = buffers_[buffer.index].bytesUsed;
        buffer.length = static_cast<std::uint32_t>(buffers_[buffer.index].memory.size());
        buffer.flags = V4L2_BUF_FLAG_DONE;
        // Only the answer is altered, after the buffer has left done_, and only once. With four
        // buffers the false index is 4 + 3 = 7. The oversize case adds 4096 to a bytesused that
        // already equals the buffer's length.
        if (tamper_) {
            switch (*tamper_) {
            case Tamper::IndexBeyondBuffers:
                buffer.index = static_cast<std::uint32_t>(buffers_.size() + 3);
                break;
            case Tamper::ErrorFlag:
                buffer.flags |= V4L2_BUF_FLAG_ERROR;
                break;
            case Tamper::OversizeBytesUsed:
                buffer.bytesused += static_cast<std::uint32_t>(kOffsetStep);
                break;
            }
            tamper_.reset();
        }
        --record_.queued;
        ++record_.dequeued;
        record_.waitsSinceDequeue = 0;
        return 0;
    }
    case VIDIOC_STREAMON:
    case VIDIOC_STREAMOFF: {
        const bool on = request == VIDIOC_STREAMON;
        record_.requests.emplace_back(on ? "STREAMON" : "STREAMOFF");
        if (*static_cast<v4l2_buf_type*>(argument) != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return fail(EINVAL);
        record_.streaming = on;
        if (!on) {
            // Stopping gives every buffer back to the application.
            std::uint64_t count = 0;
            // Ends when the count is zero, where the non-blocking read fails with EAGAIN. This
            // also removes counts that came from a wake-up and not from a frame.
            while (::read(fd_, &count, sizeof count) > 0) { }
            incoming_.clear();
            done_.clear();
            record_.queued = 0;
        }
        return 0;
    }
    default:
        return fail(ENOTTY);
    }
}

// Hands out the buffer's own memory, so the application sees what deliver writes without a copy.
// Only a whole buffer can be mapped, and only once at a time.
void* FakeV4L2Device::mmap(std::size_t length, int /*protection*/, int /*flags*/, int fd, off_t offset)
{
    MutexLock lock(mutex_);
    // A negative offset becomes a huge index here and is turned down by the range check.
    const auto index = static_cast<std::size_t>(offset / kOffsetStep);
    if (fd != fd_ || fd_ < 0 || offset % kOffsetStep != 0 || index >= buffers_.size()
        || length != buffers_[index].memory.size() || buffers_[index].mapped) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    buffers_[index].mapped = true;
    ++record_.mapped;
    changed_.notify_all();
    return buffers_[index].memory.data();
}

int FakeV4L2Device::munmap(void* start, std::size_t length)
{
    MutexLock lock(mutex_);
    // Start and length both have to match a mapped buffer, so a partial or repeated unmapping gets
    // EINVAL.
    for (Buffer& buffer : buffers_) {
        if (buffer.mapped && buffer.memory.data() == start && buffer.memory.size() == length) {
            buffer.mapped = false;
            --record_.mapped;
            changed_.notify_all();
            return 0;
        }
    }
    return fail(EINVAL);
}

// Counts the wait and then leaves it to the system's poll on the eventfd, correcting the answer
// afterwards if the device has gone.
int FakeV4L2Device::poll(pollfd* fds, nfds_t count, int timeoutMs)
{
    {
        // The lock covers only the bookkeeping. Held through the wait below, it would shut out
        // deliver and disappear, the very calls that end the wait. Telling changed_ first lets a
        // test see that the stream has come to wait.
        MutexLock lock(mutex_);
        ++record_.waits;
        ++record_.waitsSinceDequeue;
        changed_.notify_all();
        if (waitError_ != 0) {
            ++record_.failedWaits;
            // The exchange clears the error as it is used, so exactly one wait fails.
            return fail(std::exchange(waitError_, 0));
        }
    }
    const int ready = ::poll(fds, count, timeoutMs);
    if (ready < 0)
        return ready;
    MutexLock lock(mutex_);
    if (!gone_)
        return ready;
    int answered = 0;
    for (nfds_t which = 0; which < count; ++which) {
        if (fds[which].fd == fd_) {
            // A hang-up shows in the wait itself, so the loss counts as seen here. The other kind
            // looks like a ready frame, and the caller learns of the loss from ENODEV on its next
            // request.
            record_.goneSeen = record_.goneSeen || disappearance_ == Disappearance::HangUp;
            fds[which].revents
                = disappearance_ == Disappearance::HangUp ? POLLERR | POLLHUP : POLLIN;
        }
        // Counted afresh, since the events were just rewritten: a wait that timed out with 0 now
        // has an answer for the lost device.
        answered += fds[which].revents != 0 ? 1 : 0;
    }
    changed_.notify_all();
    return answered;
}

// Fills the buffer queued longest ago. False means the frame was dropped, because the stream is
// not running or the application has given no buffer back.
bool FakeV4L2Device::deliver(std::span<const std::uint8_t> rgb)
{
    MutexLock lock(mutex_);
    if (!record_.streaming || incoming_.empty())
        return false;
    const std::uint32_t index = incoming_.front();
    incoming_.pop_front();
    Buffer& buffer = buffers_[index];
    const std::size_t row = std::size_t { record_.width } * 3;
    // Padding and rows that rgb does not cover keep this filler. With 2 pixels and 2 bytes of
    // padding a row is 8 bytes, of which 6 and 7 stay 0xEE, so a reader that takes padding for
    // pixels shows it.
    std::fill(buffer.memory.begin(), buffer.memory.end(), std::uint8_t { 0xEE });
    // Only whole rows are copied: rgb is packed, while the buffer's rows start bytesPerLine apart.
    // A short rgb ends the copy early and is never read past its end.
    for (std::uint32_t y = 0; y < record_.height && (y + 1) * row <= rgb.size(); ++y)
        std::memcpy(buffer.memory.data() + std::size_t { y } * record_.bytesPerLine, rgb.data() + y * row, row);
    buffer.bytesUsed = static_cast<std::uint32_t>(buffer.memory.size());
    // Listed before the count goes up. DQBUF needs the same lock, so it finds the list and the
    // count in step.
    done_.push_back(index);
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(fd_, &one, sizeof one);
    changed_.notify_all();
    return true;
}

void FakeV4L2Device::disappear(Disappearance how)
{
    MutexLock lock(mutex_);
    gone_ = true;
    disappearance_ = how;
    // Wakes a waiting stream, as the driver's wake-up on unplugging does.
    if (fd_ >= 0) {
        // This count is never read off, since every later request fails before it gets to a read.
        // The descriptor therefore stays ready and later waits return at once too.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(fd_, &one, sizeof one);
    }
    changed_.notify_all();
}

// Replaces any earlier setting, and a count of 0 ends the failures. They apply only while
// streaming, because DQBUF checks that first.
void FakeV4L2Device::failDequeues(std::uint32_t count, int error, bool takesBuffer)
{
    MutexLock lock(mutex_);
    dequeueFailures_ = count;
    dequeueError_ = error;
    failureTakesBuffer_ = takesBuffer;
}

// Stays pending until a dequeue succeeds: an empty queue or an injected failure returns before it
// is used.
void FakeV4L2Device::tamperNextDequeue(Tamper how)
{
    MutexLock lock(mutex_);
    tamper_ = how;
}

void FakeV4L2Device::failNextWait(int error)
{
    MutexLock lock(mutex_);
    waitError_ = error;
    // Wakes a stream waiting already, so that its next wait is the one.
    if (fd_ >= 0) {
        // No filled buffer stands behind this count, so a DQBUF that follows the wake-up may find
        // done_ empty and get EAGAIN.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(fd_, &one, sizeof one);
    }
}

// A copy made under the lock, so its fields belong to one moment and do not change while a test
// looks at them.
FakeV4L2Device::Record FakeV4L2Device::record() const
{
    MutexLock lock(mutex_);
    return record_;
}

// The condition is checked with mutex_ held, so it should look only at the record it is given and
// not call back into the device. Each change to the record signals changed_, which has the
// condition checked again.
bool FakeV4L2Device::waitFor(
    const std::function<bool(const Record&)>& holds, std::chrono::milliseconds limit) const
{
    MutexLock lock(mutex_);
    return lock.waitFor(changed_, limit, [&] {
        mutex_.assertHeld();
        return holds(record_);
    });
}
