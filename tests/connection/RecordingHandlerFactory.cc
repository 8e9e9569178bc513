/*
 * Builds handlers through a returned function and notes a raw pointer to each, while the caller
 * takes ownership.
 */
#include "RecordingHandlerFactory.h"

#include <memory>

ServerMessageHandlerFactory RecordingHandlerFactory::factory()
{
    // The lambda captures this, so the factory must outlive it.
    return [this](Connection& connection, DriverSinkSlot* slot) -> std::unique_ptr<ServerMessageHandler> {
        auto handler = std::make_unique<RecordingMessageHandler>(connection, slot);
        std::lock_guard lock(mutex_);
        made_.push_back(handler.get());
        return handler;
    };
}

std::vector<RecordingMessageHandler*> RecordingHandlerFactory::made() const
{
    std::lock_guard lock(mutex_);
    return made_;
}
