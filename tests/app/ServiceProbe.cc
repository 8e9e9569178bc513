/*
 * Probes a running process from two sides: a request over its Unix socket, and its memory figure
 * in /proc. The watch loop alternates the two, one fresh connection per request, and keeps only a
 * count, a flag and a maximum.
 */
#include "ServiceProbe.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "ScopedFd.h"

namespace ServiceProbe {

std::optional<std::string> askWithin(
    const std::string& socketPath, const std::string& request, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const ScopedFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Zeroed first, so the copy of at most size - 1 bytes always leaves a terminated path.
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    if (socket.get() < 0
        || connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return std::nullopt;
    const std::string framed = request + '\x04';
    // MSG_NOSIGNAL turns a peer that has already closed into a failed send instead of a SIGPIPE
    // that would end the test.
    if (send(socket.get(), framed.data(), framed.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(framed.size()))
        return std::nullopt;
    std::string reply;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The cast drops fractions, so less than 1 ms left already counts as expired; poll thus
        // never gets 0 or a negative, endless timeout.
        if (left.count() <= 0)
            return std::nullopt;
        pollfd ready { socket.get(), POLLIN, 0 };
        if (poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            continue; // the deadline decides on the next turn
        char buffer[4096];
        const ssize_t got = recv(socket.get(), buffer, sizeof buffer, 0);
        if (got < 0)
            return std::nullopt;
        // An empty reply is still a value, distinct from nullopt.
        if (got == 0)
            return reply;
        reply.append(buffer, static_cast<std::size_t>(got));
    }
}

std::size_t residentBytes(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // For "VmRSS:   5120 kB", stoull skips the blanks, stops at " kB", and 5120 * 1024 gives
        // 5242880.
        if (line.rfind("VmRSS:", 0) == 0)
            return static_cast<std::size_t>(std::stoull(line.substr(6))) * 1024;
    }
    return 0;
}

Watch watchFor(
    const std::string& socketPath, pid_t pid, std::chrono::milliseconds time, std::chrono::milliseconds limit)
{
    Watch watch;
    const auto end = std::chrono::steady_clock::now() + time;
    // Checked only between requests, so one begun before the end still runs its course.
    while (std::chrono::steady_clock::now() < end) {
        if (!askWithin(socketPath, "LIST", limit)) {
            watch.allAnswered = false;
            break;
        }
        ++watch.answered;
        watch.peakBytes = std::max(watch.peakBytes, residentBytes(pid));
    }
    return watch;
}

} // namespace ServiceProbe
