/*
 * Opens a TCP listener on a loopback address for tests that need a real peer. The constructor
 * binds to port 0, reads back the port the system picked and keeps the descriptor only if binding
 * and listening worked; after a failure ok() is false and port() is 0. accept() and fillBacklog()
 * then work on that one socket, so check ok() before using them.
 */
#include "LoopbackListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>

#include <cerrno>

namespace {

socklen_t loopbackAddress(int family, sockaddr_storage& address)
{
    // Zeroing the storage also leaves the port at 0, which makes bind() pick a free one.
    address = {};
    if (family == AF_INET6) {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
        v6.sin6_family = AF_INET6;
        v6.sin6_addr = in6addr_loopback;
        return sizeof v6;
    }
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sizeof v4;
}

// Returns the port in host byte order, or 0 when the system cannot name the socket's address.
std::int32_t boundPort(int fd)
{
    sockaddr_storage address {};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6&>(address).sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in&>(address).sin_port);
}

} // namespace

LoopbackListener::LoopbackListener(int family, int backlog)
{
    ScopedFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_storage address {};
    const socklen_t length = loopbackAddress(family, address);
    if (fd.get() == -1 || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0
        || ::listen(fd.get(), backlog) != 0)
        return;
    port_ = boundPort(fd.get());
    socket_ = std::move(fd);
}

ScopedFd LoopbackListener::accept(std::chrono::milliseconds limit)
{
    pollfd entry { socket_.get(), POLLIN, 0 };
    // A time-out gives 0 and an error -1; both end as an empty descriptor. Polling first keeps
    // accept4() from blocking past the limit.
    if (::poll(&entry, 1, static_cast<int>(limit.count())) != 1)
        return {};
    return ScopedFd(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
}

void LoopbackListener::fillBacklog()
{
    sockaddr_storage address {};
    const socklen_t length = loopbackAddress(AF_INET, address);
    // The address is IPv4 whatever family the listener has, so this works only for an AF_INET
    // listener.
    reinterpret_cast<sockaddr_in&>(address).sin_port = htons(static_cast<std::uint16_t>(port_));
    // On loopback the whole handshake runs inside connect(): a request the
    // listener takes is established when connect() returns, one it drops is
    // still waiting for an answer. Stop at the first dropped one.
    for (int attempt = 0; attempt < 64; ++attempt) {
        ScopedFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        // A non-blocking connect() reports a pending handshake as EINPROGRESS; another error ends
        // the filling.
        if (::connect(client.get(), reinterpret_cast<sockaddr*>(&address), length) != 0
            && errno != EINPROGRESS)
            return;
        tcp_info info {};
        socklen_t infoLength = sizeof info;
        ::getsockopt(client.get(), IPPROTO_TCP, TCP_INFO, &info, &infoLength);
        const bool dropped = info.tcpi_state == TCP_SYN_SENT;
        // Kept open as long as the listener lives, so the queue stays full after this returns.
        queued_.push_back(std::move(client));
        if (dropped)
            return;
    }
}

bool LoopbackListener::familyAvailable(int family)
{
    LoopbackListener probe(family);
    return probe.ok();
}
