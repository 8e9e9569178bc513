/*
 * Opens an IPv4 datagram socket on loopback at construction and, on request, packs it with its own
 * and its peer's address into a SkylaneChannel. The descriptor has one holder at a time: the
 * endpoint until handOver, the channel afterwards, with -1 marking an endpoint that has nothing
 * left to close.
 */
#include "UdpEndpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

UdpEndpoint::UdpEndpoint()
{
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        throw std::runtime_error("no UDP socket");
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is still zero here, so bind lets the kernel choose one; getsockname then writes the
    // chosen port into address.
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot bind a UDP socket on loopback");
    port_ = ntohs(address.sin_port);
}

UdpEndpoint::~UdpEndpoint()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::unique_ptr<SkylaneChannel> UdpEndpoint::handOver(
    bool clientMode, std::uint16_t peerPort, const std::array<std::uint8_t, 16>& peerId)
{
    auto channel = std::make_unique<SkylaneChannel>();
    channel->socket = fd_;
    // Otherwise the destructor would close the descriptor the channel now carries.
    fd_ = -1;
    auto& local = reinterpret_cast<sockaddr_in&>(channel->localAddress);
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    local.sin_port = htons(port_);
    auto& peer = reinterpret_cast<sockaddr_in&>(channel->peerAddress);
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    peer.sin_port = htons(peerPort);
    channel->peerId = peerId;
    channel->clientMode = clientMode;
    return channel;
}

std::size_t UdpEndpoint::openDescriptors()
{
    std::size_t count = 0;
    // The iterator's own descriptor is listed too, which cancels out when two counts are compared.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}
