#include "Connection.h"

#include <chrono>

#include "Transport.h"

namespace {

// How long an idle send thread waits before looking at its queue again; a
// lost wake-up costs no more than this.
constexpr auto kQueueIdleWait = std::chrono::seconds { 1 };

} // namespace

Connection::Connection(std::unique_ptr<Transport> transport, std::uint16_t connectionId)
    : connectionId_(connectionId), transport_(std::move(transport))
{
    transport_->connection = this;
}

Connection::~Connection()
{
    // A joinable thread left behind would end the process; the transport is
    // closed first so that a blocked read or write returns.
    if (receiveThread_.joinable() || sendThread_.joinable()) {
        transport_->close();
        stopReceiveThread();
        stopSendThread();
    }
}

std::int32_t Connection::currentState() const
{
    std::lock_guard lock(stateMutex_);
    return state_;
}

void Connection::setState(std::int32_t state)
{
    std::lock_guard lock(stateMutex_);
    state_ = state;
}

void Connection::startTransferThreads()
{
    sendThread_ = std::thread(&Connection::sendThreadRoutine, this);
    receiveThread_ = std::thread(&Connection::receiveThreadRoutine, this);
}

void Connection::stopReceiveThread()
{
    receiveStop = true;
    if (receiveThread_.joinable())
        receiveThread_.join();
}

void Connection::stopSendThread()
{
    if (!sendThread_.joinable())
        return;
    sendQueue_.pushStopMarker();
    sendThread_.join();
}

void Connection::sendThreadRoutine()
{
    for (;;) {
        auto taken = sendQueue_.popFor(kQueueIdleWait);
        if (!taken)
            continue;
        if (!taken->item)
            break; // the stop marker
        // With more entries queued, the transport may hold the body back to
        // fill its segments; the message is freed when taken goes.
        if (!transport_->sendMsg(*taken->item, taken->left > 0))
            break; // logged by sendMsg; what is still queued stays unsent
    }
    sendEnded = true;
}

void Connection::receiveThreadRoutine()
{
    while (!receiveStop) {
        auto message = transport_->readMsg();
        if (!message)
            break; // logged by readMsg
        receiveQueue_.push(std::move(message));
    }
    receiveEnded = true;
}
