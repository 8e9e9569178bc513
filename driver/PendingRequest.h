#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>

#include "Message.h"
#include "Mutex.h"
#include "ThreadAnnotations.h"

// The record through which a thread that sent a driver request waits for
// the server's reply, which the driver thread delivers. Shared by the
// pending-request table and the waiter, so that whichever of the two lets
// go last frees it: a reply delivered just as the wait runs out is never
// lost or left behind.
struct PendingRequest {
    std::uint8_t controller = 0;
    std::uint8_t port = 0;
    std::uint32_t endpointAddress = 0; // used only by a wait without a time-out

    Mutex mutex; // lock order: before the endpoint's queue lock
    std::condition_variable condition;
    std::unique_ptr<Message> reply QV_GUARDED_BY(mutex);
    bool delivered QV_GUARDED_BY(mutex) = false; // set with the reply, or when abandoned
};
