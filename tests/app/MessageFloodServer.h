#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "ChildProcess.h"

// A hostile server that says hello and then sends one kind of message
// without end while it reads what the client sends
// (peer/message_flood_server.py, run with the system's Python).
class MessageFloodServer {
public:
    // How long a test lets the flood run before it ends the client; every
    // answer is awaited in turn throughout.
    static constexpr auto kFloodTime = std::chrono::seconds { 5 };
    // The bound of the client's resident memory under any flood. The
    // sanitized service uses about 90 MiB idle and, measured with no
    // quarantine of freed memory, at most 100 MiB under each flood (its two
    // bounded queues take 16 MiB each at most); without the bounds it grew
    // by gigabytes within seconds. Under AddressSanitizer the flooded client
    // keeps the default quarantine, so that a use after free is caught where
    // the most is freed: it holds 256 MiB of freed blocks counted by their
    // own sizes, to which their headers and redzones add in resident memory.
    // With it the flooded clients measured 389 to 587 MiB at their peaks.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_FLOOD_QUARANTINE 1
#endif
#endif
#ifdef QV_FLOOD_QUARANTINE
    static constexpr std::size_t kQuarantineAllowance = std::size_t { 512 } << 20;
#else
    static constexpr std::size_t kQuarantineAllowance = 0;
#endif
    static constexpr std::size_t kClientMemoryBound = (std::size_t { 192 } << 20) + kQuarantineAllowance;
    // SIGTERM ends the client in order within this while the server floods.
    static constexpr auto kTermLimit = std::chrono::seconds { 5 };

    // kind: one of the script's kinds (notice, display, ping, unsolicited,
    // devices, short-display, short-devices, short-config, iso-addresses);
    // hello: changes to its hello reply, "field=value" each.
    explicit MessageFloodServer(const std::string& kind, const std::vector<std::string>& hello = {});

    // The port it listens on; 0 when it did not start.
    [[nodiscard]] int port() const { return port_; }
    // Waits for a line of its output.
    [[nodiscard]] bool waitFor(const std::string& line, std::chrono::milliseconds limit);
    [[nodiscard]] std::string output() const { return process_.output(); }
    // Whether the client ended the session or a write of the flood failed.
    [[nodiscard]] bool sessionEnded() const;

private:
    static std::vector<std::string> commandLine(
        const std::string& kind, const std::vector<std::string>& hello);

    ChildProcess process_;
    int port_ = 0;
};
