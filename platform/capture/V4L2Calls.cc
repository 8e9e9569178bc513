#include "V4L2Calls.h"

#include <libv4l2.h>

#include <cerrno>

int V4L2Calls::open(const char* path, int flags) { return v4l2_open(path, flags); }

int V4L2Calls::ioctl(int fd, unsigned long request, void* argument)
{
    int result = 0;
    do
        result = v4l2_ioctl(fd, request, argument);
    while (result < 0 && errno == EINTR);
    return result;
}

void* V4L2Calls::mmap(std::size_t length, int protection, int flags, int fd, off_t offset)
{
    return v4l2_mmap(nullptr, length, protection, flags, fd, offset);
}

int V4L2Calls::munmap(void* start, std::size_t length) { return v4l2_munmap(start, length); }

int V4L2Calls::close(int fd) { return v4l2_close(fd); }

int V4L2Calls::poll(pollfd* fds, nfds_t count, int timeoutMs) { return ::poll(fds, count, timeoutMs); }
