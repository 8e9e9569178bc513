#pragma once

#include <poll.h> // for pollfd, nfds_t
#include <sys/types.h> // for off_t

#include <cstddef>

// The system calls the video4linux back-end makes on a camera, through the
// conversion library where it has its own. The back-end and its streams
// make no other call on a device, so a test can stand a device of its own
// behind them; the program uses these real ones.
class V4L2Calls {
public:
    V4L2Calls() = default;
    virtual ~V4L2Calls() = default;

    V4L2Calls(const V4L2Calls&) = delete;
    V4L2Calls& operator=(const V4L2Calls&) = delete;
    V4L2Calls(V4L2Calls&&) = delete;
    V4L2Calls& operator=(V4L2Calls&&) = delete;

    [[nodiscard]] virtual int open(const char* path, int flags);
    // Retried while a signal interrupts it.
    [[nodiscard]] virtual int ioctl(int fd, unsigned long request, void* argument);
    [[nodiscard]] virtual void* mmap(std::size_t length, int protection, int flags, int fd, off_t offset);
    virtual int munmap(void* start, std::size_t length);
    virtual int close(int fd);
    [[nodiscard]] virtual int poll(pollfd* fds, nfds_t count, int timeoutMs);
};
