#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

// Looking at a client that runs as a service from outside, while a hostile
// server keeps it busy.
namespace ServiceProbe {

// One request over the local interface's socket, answered by the server's
// closing of the connection; nothing when the answer has not come within
// limit (or the socket is not there).
std::optional<std::string> askWithin(
    const std::string& socketPath, const std::string& request, std::chrono::milliseconds limit);

// The process's resident memory in bytes; 0 when it cannot be read.
std::size_t residentBytes(pid_t pid);

// What a watch over a flood saw: how many requests were answered in time
// before the first that was not (if any), and the highest resident memory.
struct Watch {
    int answered = 0;
    bool allAnswered = true;
    std::size_t peakBytes = 0;
};

// Asks "LIST" over the socket again and again for the given time, each
// within limit, and reads the process's memory after each; stops at the
// first request not answered in time.
Watch watchFor(const std::string& socketPath, pid_t pid, std::chrono::milliseconds time,
    std::chrono::milliseconds limit);

} // namespace ServiceProbe
