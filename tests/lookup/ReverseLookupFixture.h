#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "ChildProcess.h"
#include "ConnectionFixture.h"
#include "ConnectionManager.h"

// A stop waits for the listener to look at its stop request, which it
// does every second; this leaves room for a loaded machine.
inline constexpr auto kStopLimit = std::chrono::seconds { 3 };

// The reverse listeners' tests: a real connection manager behind the
// service, so that an accepted server goes all the way to a connection that
// has said hello; peers are separate processes on loopback.
class ReverseLookupFixture : public ConnectionFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // A TCP port nobody listens on just now, for the test to configure.
    [[nodiscard]] static std::int32_t freePort();
    // Whether a socket can listen and be reached on ::1.
    [[nodiscard]] static bool hasIPv6Loopback();
    // Whether the system offers an IPv6 address for a passive socket, which
    // the listener needs to go dual-stack.
    [[nodiscard]] static bool offersIPv6Listener();
    // Whether a TCP connection to 127.0.0.1:port is taken.
    [[nodiscard]] static bool accepts(std::int32_t port);

    // reverse_peer.py in that mode, connected to host:port once it returns
    // (nullptr when it could not connect).
    [[nodiscard]] static std::unique_ptr<ChildProcess> startPeer(
        const std::string& mode, const std::string& host, std::int32_t port);

    // Pumps until the connection with that id has said hello.
    bool waitForHello(std::uint16_t connectionId, std::chrono::milliseconds limit = kDefaultPumpLimit);
    // Pumps until a log message contains the text.
    bool waitForLog(const std::string& text, std::chrono::milliseconds limit = kDefaultPumpLimit);

    std::unique_ptr<ConnectionManager> manager;
};
