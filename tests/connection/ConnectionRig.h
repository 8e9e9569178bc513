#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "Connection.h"
#include "FakeApplication.h"
#include "PeerSocket.h"
#include "TestSocketTransport.h"

// A connection over one end of a socket pair, with the test as the peer on
// the other end: the real Connection, Transport framing and queues, and a
// test transport that can inject faults.
class ConnectionRig {
public:
    static constexpr auto kDefaultLimit = std::chrono::seconds { 10 };

    struct Options {
        std::uint16_t connectionId = 7;
        bool secure = false;
        // Written to "/Transport/CompressionLimit" before the transport reads
        // it; the default when absent.
        std::optional<std::int32_t> compressionLimit {};
    };

    ConnectionRig();
    explicit ConnectionRig(const Options& options);

    [[nodiscard]] Connection& connection() { return *connection_; }
    [[nodiscard]] TestSocketTransport& transport() { return *transport_; }
    [[nodiscard]] PeerSocket& peer() { return *peer_; }

    // Stops the send and receive threads the way a close does: the transport
    // is closed first, so blocked reads return.
    void stopThreads();

    // Waits until the send (receive) thread has ended by itself and set its
    // ended flag (true) or the limit passes (false), so a broken test fails
    // rather than hangs. The thread must have written (read) through the
    // transport first.
    [[nodiscard]] bool waitForSendThreadEnd(std::chrono::milliseconds limit = kDefaultLimit);
    [[nodiscard]] bool waitForReceiveThreadEnd(std::chrono::milliseconds limit = kDefaultLimit);

    // The next message the receive thread queued, waiting up to the limit;
    // null for a stop marker or when none came.
    [[nodiscard]] std::unique_ptr<Message> nextReceived(std::chrono::milliseconds limit = kDefaultLimit);

private:
    FakeApplication application_;
    std::unique_ptr<PeerSocket> peer_;
    TestSocketTransport* transport_ = nullptr; // owned by the connection
    std::unique_ptr<Connection> connection_;
};
