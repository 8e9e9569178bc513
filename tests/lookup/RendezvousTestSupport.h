#pragma once

#include <netinet/in.h>

#include <chrono>
#include <string>

#include "RendezvousDatagram.h"
#include "RendezvousTimes.h"

// Small helpers shared by the engine's tests.
namespace RendezvousTestSupport {

[[nodiscard]] in_addr ipv4(const char* text);
[[nodiscard]] std::string hex(const std::uint8_t* bytes, std::size_t size);
template <std::size_t N> [[nodiscard]] std::string hex(const std::array<std::uint8_t, N>& bytes)
{
    return hex(bytes.data(), N);
}
// "a.b.c.d:port"
[[nodiscard]] std::string endpointText(const sockaddr_storage& address);
[[nodiscard]] std::size_t openDescriptors();
[[nodiscard]] std::size_t runningThreads();
// Short times, so limits are reached in test time; tick 50 ms.
[[nodiscard]] RendezvousTimes fastTimes();
// Sends a probe through the handed-over socket to the peer and waits for
// its echo: the punched path works.
[[nodiscard]] bool echoesThrough(int socket, const sockaddr_storage& peer);

} // namespace RendezvousTestSupport
