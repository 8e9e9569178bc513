/*
 * Helpers shared by the lookup tests: address and byte formatting, counts of the process's
 * descriptors and threads, short engine times, and a probe through a punched socket. They keep no
 * state between calls, and the counts rely on Linux's /proc.
 */
#include "RendezvousTestSupport.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <filesystem>

namespace RendezvousTestSupport {

in_addr ipv4(const char* text)
{
    in_addr address {};
    inet_pton(AF_INET, text, &address);
    return address;
}

std::string hex(const std::uint8_t* bytes, std::size_t size)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        // The high half comes first, so 0x5e becomes "5e".
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0xf];
    }
    return text;
}

std::string endpointText(const sockaddr_storage& address)
{
    // Reads the storage as IPv4 without checking its family, so callers must pass only such
    // addresses.
    const auto& ipv4Address = reinterpret_cast<const sockaddr_in&>(address);
    char host[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &ipv4Address.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(ipv4Address.sin_port));
}

std::size_t openDescriptors()
{
    // The iterator's own descriptor is counted too, so compare two results with each other and do
    // not read one as an exact number.
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

std::size_t runningThreads()
{
    // Includes the calling thread.
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

RendezvousTimes fastTimes()
{
    using std::chrono::milliseconds;
    // The silence limit spans five keep-alive intervals, 5 x 300 ms, so one late answer does not
    // reach it.
    return { .tick = milliseconds { 50 },
        .attemptLimit = milliseconds { 10000 },
        .receiveTimeout = milliseconds { 1000 },
        .keepAlive = milliseconds { 300 },
        .silence = milliseconds { 1500 },
        .retryWait = milliseconds { 200 } };
}

bool echoesThrough(int socket, const sockaddr_storage& peer)
{
    // Sent once and never repeated, so losing it makes the function return false after five
    // seconds.
    const std::string probe = "PING-through-the-punched-path";
    if (sendto(socket, probe.data(), probe.size(), 0, reinterpret_cast<const sockaddr*>(&peer), sizeof(sockaddr_in))
        != static_cast<ssize_t>(probe.size()))
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds { 5 };
    while (std::chrono::steady_clock::now() < deadline) {
        // Waiting in steps of 100 ms lets the loop check its deadline while nothing arrives.
        pollfd readable { .fd = socket, .events = POLLIN, .revents = 0 };
        if (poll(&readable, 1, 100) <= 0)
            continue;
        char reply[256];
        // Does not block even if the datagram poll reported is gone by now.
        const ssize_t received = recv(socket, reply, sizeof reply, MSG_DONTWAIT);
        // Other datagrams, such as late rendezvous traffic, are dropped and the wait goes on.
        if (received > 0 && std::string(reply, static_cast<std::size_t>(received)) == "PONG" + probe)
            return true;
    }
    return false;
}

} // namespace RendezvousTestSupport
