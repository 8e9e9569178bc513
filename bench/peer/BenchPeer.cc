#include "BenchPeer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring> // for std::strerror

#include "MutexLock.h"

namespace {

int openListener(int& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

// A reply goes out as soon as it is written: one that waited for the
// client to acknowledge the previous one would add the client's delayed
// acknowledgement to every transfer.
int acceptNoDelay(int listener)
{
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    return fd;
}

} // namespace

BenchPeer::BenchPeer(std::uint32_t deviceAddress)
{
    if (deviceAddress != 0)
        device_ = std::make_unique<EchoUsbDevice>(deviceAddress);
}

BenchPeer::~BenchPeer()
{
    // Every reader ends before any session goes: one reader's device may
    // answer a transfer parked by another session. The device outlives
    // them all as a member declared earlier.
    for (const auto& session : sessions_)
        session->stop();
    sessions_.clear();
    echoSessions_.clear();
    if (listener_ >= 0)
        ::close(listener_);
    if (echoListener_ >= 0)
        ::close(echoListener_);
}

bool BenchPeer::listen()
{
    listener_ = openListener(port_);
    echoListener_ = openListener(echoPort_);
    if (listener_ < 0 || echoListener_ < 0) {
        std::fprintf(stderr, "cannot listen on loopback: %s\n", std::strerror(errno));
        return false;
    }
    return true;
}

void BenchPeer::run(int controlFd)
{
    std::array<pollfd, 3> watched { { { listener_, POLLIN, 0 }, { echoListener_, POLLIN, 0 }, { controlFd, POLLIN, 0 } } };
    for (;;) {
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (watched[0].revents & POLLIN)
            acceptServerClient();
        if (watched[1].revents & POLLIN)
            acceptEchoClient();
        if (watched[2].revents != 0) {
            // The control stream carries no commands yet: anything but its
            // end is read and dropped.
            std::array<char, 256> discard {};
            const ssize_t got = ::read(controlFd, discard.data(), discard.size());
            if (got <= 0 && !(got < 0 && errno == EINTR))
                return;
        }
    }
}

void BenchPeer::acceptServerClient()
{
    const int fd = acceptNoDelay(listener_);
    if (fd < 0)
        return;
    auto session = std::make_unique<PeerSession>(
        fd, ++sessionCount_, device_.get(), [this](const std::string& line) { say(line); });
    session->start();
    sessions_.push_back(std::move(session));
}

void BenchPeer::acceptEchoClient()
{
    const int fd = acceptNoDelay(echoListener_);
    if (fd < 0)
        return;
    auto session = std::make_unique<BareEchoSession>(fd);
    session->start();
    echoSessions_.push_back(std::move(session));
}

void BenchPeer::say(const std::string& line)
{
    MutexLock lock(outputMutex_);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}
