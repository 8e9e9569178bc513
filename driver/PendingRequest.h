#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <optional>

#include "Message.h"
#include "Mutex.h"
#include "ThreadAnnotations.h"
#include "TransferInFlight.h"

// The record through which a thread that sent a driver request waits for
// the server's reply, which the thread that read the reply delivers (the
// connection's receive thread, or the driver thread for a reply that
// came through the driver queue). Shared by the pending-request table, the
// waiter and the deliverer, so that whichever lets go last frees it: a
// reply delivered just as the wait runs out is never lost or left behind,
// and the deliverer may wake the waiter after unlocking, when the waiter
// may already have returned and let go of its share.
//
// Each request has its own condition, so a delivery wakes its one waiter
// and no other. A request that carries a transfer has no waiter: the
// delivery completes the transfer instead.
struct PendingRequest {
    std::uint8_t controller = 0;
    std::uint8_t port = 0;
    std::uint32_t endpointAddress = 0; // used only by a wait without a time-out
    // Set before the request is published, constant after.
    std::optional<TransferInFlight> transfer;

    Mutex mutex; // lock order: before the endpoint's queue lock
    std::condition_variable condition;
    std::unique_ptr<Message> reply QV_GUARDED_BY(mutex);
    bool delivered QV_GUARDED_BY(mutex) = false; // set with the reply, or when abandoned
};
