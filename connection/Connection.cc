#include "Connection.h"

#include "Transport.h"

Connection::Connection(std::unique_ptr<Transport> transport, std::uint16_t connectionId)
    : connectionId_(connectionId), transport_(std::move(transport))
{
    transport_->connection = this;
}

Connection::~Connection() = default;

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
