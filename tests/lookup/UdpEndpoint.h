#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "SkylaneChannel.h"

// A UDP socket bound to 127.0.0.1 on a port the system chose, as the
// rendezvous would hand one over; closed when the object dies unless it
// was handed on.
class UdpEndpoint {
public:
    UdpEndpoint();
    ~UdpEndpoint();

    UdpEndpoint(const UdpEndpoint&) = delete;
    UdpEndpoint& operator=(const UdpEndpoint&) = delete;
    UdpEndpoint(UdpEndpoint&&) = delete;
    UdpEndpoint& operator=(UdpEndpoint&&) = delete;

    [[nodiscard]] int fd() const { return fd_; }
    [[nodiscard]] std::uint16_t port() const { return port_; }

    // Hands the socket over in a channel that reaches 127.0.0.1 at
    // peerPort (unused in client mode).
    [[nodiscard]] std::unique_ptr<SkylaneChannel> handOver(
        bool clientMode, std::uint16_t peerPort, const std::array<std::uint8_t, 16>& peerId);

    // How many descriptors the process has open.
    [[nodiscard]] static std::size_t openDescriptors();

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};
