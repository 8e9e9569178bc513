/*
 * Passes a transport's reads and writes straight to the socket it owns, leaving results and errno
 * as the system calls set them.
 */
#include "DescriptorTransport.h"

#include <sys/socket.h>
#include <unistd.h>

DescriptorTransport::DescriptorTransport(Application& application, int fd)
    : Transport(&application, "127.0.0.1", 0, false)
    , fd_(fd)
{
}

DescriptorTransport::~DescriptorTransport()
{
    ::close(fd_);
}

// Only shuts the socket down, which wakes a blocked recv; the descriptor stays reserved until the
// destructor closes it.
void DescriptorTransport::close()
{
    ::shutdown(fd_, SHUT_RDWR);
}

std::int32_t DescriptorTransport::recv(void* buffer, std::uint32_t length)
{
    return static_cast<std::int32_t>(::recv(fd_, buffer, length, 0));
}

std::int32_t DescriptorTransport::send(const void* buffer, std::uint32_t length, bool moreFollows)
{
    // MSG_NOSIGNAL turns a broken connection into an error instead of SIGPIPE.
    return static_cast<std::int32_t>(::send(fd_, buffer, length, MSG_NOSIGNAL | (moreFollows ? MSG_MORE : 0)));
}

std::int32_t DescriptorTransport::getPeerName(sockaddr* address, socklen_t* length)
{
    return ::getpeername(fd_, address, length);
}
