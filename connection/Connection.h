#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include <wx/event.h>

#include "Message.h"
#include "WorkQueue.h"

class Transport;

// Messages between the connection's threads, each owned by the queue until
// taken; a null entry is the stop marker.
using MessageQueue = WorkQueue<std::unique_ptr<Message>>;

// The client's link to one server: it owns the server's transport, moves
// messages between the transport and the protocol handler through its
// queues and threads, and reports its state on the bus.
class Connection : public wxEvtHandler
{
public:
    // Takes the transport over and makes itself its owner.
    Connection(std::unique_ptr<Transport> transport, std::uint16_t connectionId);
    // Stops the send and receive threads if they still run.
    ~Connection() override;

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Connection(Connection&&) = delete;
    Connection& operator=(Connection&&) = delete;

    [[nodiscard]] std::uint16_t connectionId() const { return connectionId_; }
    [[nodiscard]] Transport& transport() const { return *transport_; }

    // -2 at construction; 4 connecting, 1 connected, 3 once the server's
    // hello reply has been handled, 8 closed. Bit 0 set means started.
    [[nodiscard]] std::int32_t currentState() const;
    void setState(std::int32_t state);

    // Hands a message to the send thread; the queue owns it from then on.
    // Any thread may call it.
    void queueMessage(std::unique_ptr<Message> message) { sendQueue_.push(std::move(message)); }

    // What the send thread takes from, and what the receive thread fills for
    // the dispatch thread.
    [[nodiscard]] MessageQueue& sendQueue() { return sendQueue_; }
    [[nodiscard]] MessageQueue& receiveQueue() { return receiveQueue_; }

    // Starts the send thread, then the receive thread.
    void startTransferThreads();
    // Sets the receive-stop flag and joins the receive thread. A read blocked
    // in the transport returns only once the transport is closed (or the
    // peer has gone), so close it first.
    void stopReceiveThread();
    // Queues the stop marker behind whatever waits to be sent and joins the
    // send thread.
    void stopSendThread();

    // Stop and ended flags of the threads, read without the state mutex.
    std::atomic<bool> receiveStop{false};
    std::atomic<bool> sendEnded{false};
    std::atomic<bool> receiveEnded{false};
    // Set when connecting failed or a message was too big to send.
    std::atomic<bool> error{false};

private:
    // Sends queued messages until the stop marker or the first failure.
    // Entries behind a failure stay queued, unsent.
    void sendThreadRoutine();
    // Reads messages into the receive queue until the receive-stop flag or
    // the first failure.
    void receiveThreadRoutine();

    const std::uint16_t connectionId_;
    std::unique_ptr<Transport> transport_;

    mutable std::mutex stateMutex_;  // guards state_ and the server fields
    std::int32_t state_ = -2;

    MessageQueue sendQueue_;
    MessageQueue receiveQueue_;

    std::thread sendThread_;
    std::thread receiveThread_;
};
