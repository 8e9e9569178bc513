#pragma once

#include <mutex>
#include <vector>

#include "RecordingMessageHandler.h"
#include "ServerMessageHandler.h"

// Makes the recording handlers for a test and keeps sight of them; they
// belong to their connections.
class RecordingHandlerFactory {
public:
    [[nodiscard]] ServerMessageHandlerFactory factory();

    // Handlers made so far, in order; valid while their connections live.
    [[nodiscard]] std::vector<RecordingMessageHandler*> made() const;

private:
    mutable std::mutex mutex_;
    std::vector<RecordingMessageHandler*> made_;
};
