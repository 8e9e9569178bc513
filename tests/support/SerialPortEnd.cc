/*
 * Opens a serial port without blocking and does its timed reads and writes in one pattern: try the
 * call, and when it would block, poll for the time left until a deadline fixed at the start.
 * Partial progress therefore never extends the limit. Two free functions supply test bytes and
 * count open descriptors.
 */
#include "SerialPortEnd.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace {

int millisecondsLeft(std::chrono::steady_clock::time_point deadline)
{
    const auto left
        = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Less than a millisecond left rounds down to 0, which makes poll return at once instead of
    // waiting without end as a negative value would.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

} // namespace

SerialPortEnd::SerialPortEnd(const std::string& path)
    : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
{
    termios line {};
    // Raw mode stops the terminal layer from echoing, translating or holding back bytes until a
    // line is complete. A path that is no terminal stays open as it is.
    if (fd_ >= 0 && ::tcgetattr(fd_, &line) == 0) {
        ::cfmakeraw(&line);
        ::cfsetspeed(&line, B115200);
        static_cast<void>(::tcsetattr(fd_, TCSANOW, &line));
    }
}

SerialPortEnd::~SerialPortEnd()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool SerialPortEnd::isTerminal() const
{
    return fd_ >= 0 && ::isatty(fd_) == 1;
}

bool SerialPortEnd::writeAll(std::span<const std::uint8_t> bytes, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
        if (written > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(written));
            continue;
        }
        if (written < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd wait { fd_, POLLOUT, 0 };
        // Only 0 means that time ran out; a poll interrupted by a signal returns -1 and the write
        // is tried again.
        if (::poll(&wait, 1, millisecondsLeft(deadline)) == 0)
            return false;
    }
    return true;
}

SerialPortEnd::Bytes SerialPortEnd::read(std::size_t count, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    Bytes got(count);
    std::size_t have = 0;
    while (have < count) {
        const ssize_t n = ::read(fd_, got.data() + have, count - have);
        if (n > 0) {
            have += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EINTR))
            break;
        pollfd wait { fd_, POLLIN, 0 };
        if (::poll(&wait, 1, millisecondsLeft(deadline)) == 0)
            break;
        // A hang-up can come while bytes are still waiting. As long as POLLIN is set the loop
        // reads on, so those are not lost.
        if ((wait.revents & POLLIN) == 0 && (wait.revents & (POLLHUP | POLLERR)) != 0)
            break;
    }
    got.resize(have);
    return got;
}

bool SerialPortEnd::waitForHangUp(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        pollfd wait { fd_, POLLIN, 0 };
        if (::poll(&wait, 1, millisecondsLeft(deadline)) == 0)
            return false;
        if ((wait.revents & (POLLHUP | POLLERR)) != 0)
            return true;
        std::uint8_t dropped[256];
        const ssize_t n = ::read(fd_, dropped, sizeof dropped);
        // Reading a pseudo-terminal whose other end has closed can fail with EIO instead of
        // returning 0; both count as the hang-up.
        if (n == 0 || (n < 0 && errno == EIO))
            return true;
    }
}

SerialPortEnd::Bytes serialPattern(std::size_t size, unsigned seed)
{
    SerialPortEnd::Bytes bytes(size);
    // Without i >> 8 the bytes would repeat every 256: with seed 0, byte 0 is 0 and byte 256 is
    // 7936 + 1, cut to 1. A seed one higher adds 7 to each byte.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 31 + (i >> 8) + seed * 7);
    return bytes;
}

int serialPairDescriptors()
{
    int count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (target == "/dev/ptmx" || target.starts_with("/dev/pts/") || target == "anon_inode:inotify")
            ++count;
    }
    return count;
}
