#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include <wx/event.h>

class Transport;

// The client's link to one server: it owns the server's transport, moves
// messages between the transport and the protocol handler through its
// queues and threads, and reports its state on the bus.
class Connection : public wxEvtHandler
{
public:
    // Takes the transport over and makes itself its owner.
    Connection(std::unique_ptr<Transport> transport, std::uint16_t connectionId);
    ~Connection() override;

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    [[nodiscard]] std::uint16_t connectionId() const { return connectionId_; }
    [[nodiscard]] Transport& transport() const { return *transport_; }

    // -2 at construction; 4 connecting, 1 connected, 3 once the server's
    // hello reply has been handled, 8 closed. Bit 0 set means started.
    [[nodiscard]] std::int32_t currentState() const;
    void setState(std::int32_t state);

    // Stop and ended flags of the threads, read without the state mutex.
    std::atomic<bool> receiveStop{false};
    std::atomic<bool> sendEnded{false};
    std::atomic<bool> receiveEnded{false};
    // Set when connecting failed or a message was too big to send.
    std::atomic<bool> error{false};

private:
    const std::uint16_t connectionId_;
    std::unique_ptr<Transport> transport_;

    mutable std::mutex stateMutex_;  // guards state_ and the server fields
    std::int32_t state_ = -2;
};
