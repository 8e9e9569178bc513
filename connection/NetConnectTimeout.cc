#include "NetConnectTimeout.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm> // for std::min
#include <cerrno>
#include <csignal>

namespace {

void closeContext(mbedtls_net_context* ctx)
{
    ::close(ctx->fd);
    ctx->fd = -1;
}

bool setNonBlocking(int fd, bool nonBlocking)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0)
        return false;
    return fcntl(fd, F_SETFL, nonBlocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0;
}

// poll rather than select: select cannot watch a descriptor numbered at or
// above FD_SETSIZE, and a busy process reaches such numbers.
int waitWritable(int fd, std::uint32_t timeoutMs)
{
    const int timeout = timeoutMs == 0 ? -1 : static_cast<int>(std::min<std::uint32_t>(timeoutMs, INT32_MAX));
    for (;;) {
        pollfd entry { fd, POLLOUT, 0 };
        const int ready = ::poll(&entry, 1, timeout);
        // A signal restarts the whole wait; the limit is about a silent
        // server, not about exact time.
        if (ready < 0 && errno == EINTR)
            continue;
        return ready;
    }
}

} // namespace

int net_connect_timeout(
    mbedtls_net_context* ctx, const char* host, const char* port, int proto, std::uint32_t timeoutMs)
{
    // Mbed TLS writes with write(), which raises SIGPIPE on a stream the
    // server has closed; the process must live to report the error.
    std::signal(SIGPIPE, SIG_IGN);

    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = proto == MBEDTLS_NET_PROTO_UDP ? SOCK_DGRAM : SOCK_STREAM;
    hints.ai_protocol = proto == MBEDTLS_NET_PROTO_UDP ? IPPROTO_UDP : IPPROTO_TCP;
    addrinfo* list = nullptr;
    if (getaddrinfo(host, port, &hints, &list) != 0)
        return MBEDTLS_ERR_NET_UNKNOWN_HOST;

    int result = MBEDTLS_ERR_NET_UNKNOWN_HOST;
    for (const addrinfo* current = list; current; current = current->ai_next) {
        ctx->fd = ::socket(current->ai_family, current->ai_socktype, current->ai_protocol);
        if (ctx->fd < 0) {
            ctx->fd = -1;
            result = MBEDTLS_ERR_NET_SOCKET_FAILED;
            continue;
        }
        if (!setNonBlocking(ctx->fd, true)) {
            closeContext(ctx);
            result = MBEDTLS_ERR_NET_CONNECT_FAILED;
            break;
        }
        if (::connect(ctx->fd, current->ai_addr, current->ai_addrlen) == 0) {
            result = 0;
            break;
        }
        if (errno != EINPROGRESS) {
            closeContext(ctx);
            result = MBEDTLS_ERR_NET_CONNECT_FAILED;
            continue;
        }

        const int ready = waitWritable(ctx->fd, timeoutMs);
        if (ready == 0) {
            closeContext(ctx);
            result = MBEDTLS_ERR_NET_CONNECT_FAILED;
        } else if (ready > 0) {
            int pending = 0;
            socklen_t length = sizeof pending;
            if (getsockopt(ctx->fd, SOL_SOCKET, SO_ERROR, &pending, &length) == 0 && pending > 0) {
                closeContext(ctx);
                result = MBEDTLS_ERR_NET_CONNECT_FAILED;
            } else {
                result = 0;
            }
        } else {
            result = -1;
        }
        break;
    }
    freeaddrinfo(list);

    if (result == 0 && !setNonBlocking(ctx->fd, false)) {
        closeContext(ctx);
        result = MBEDTLS_ERR_NET_CONNECT_FAILED;
    }
    return result;
}
