#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <thread>

#include "EndpointQueueItem.h"
#include "Mutex.h"
#include "ThreadAnnotations.h"
#include "UsbDescriptors.h"

class IOUSBHostCIEndpointStateMachine;

// One endpoint of one port: the system's state machine of it, its
// descriptor, and the queue of doorbells and commands that its own worker
// serves one at a time, so a transfer waiting for the server blocks only
// this endpoint.
//
// The queue lock and condition live as long as the driver, so producers can
// use them whether or not a worker runs. A doorbell that finds a bulk or
// interrupt endpoint idle is served on the thread that rang it, which only
// sends the transfer; its reply completes it.
struct EndpointSlot {
    // The longest the worker sleeps without looking at its endpoint.
    static constexpr std::chrono::seconds kIdleWait { 1 };

    // Set by endpoint create on the command thread, read by the worker;
    // both under queueMutex.
    std::shared_ptr<IOUSBHostCIEndpointStateMachine> stateMachine;
    // bLength, bDescriptorType, bEndpointAddress, bmAttributes,
    // wMaxPacketSize, bInterval.
    std::array<std::uint8_t, UsbDescriptor::kEndpointLength> descriptor {};

    Mutex queueMutex; // lock order: after a pending request's lock
    std::condition_variable queueCondition;
    std::deque<EndpointQueueItem> queue QV_GUARDED_BY(queueMutex);
    bool workerRunning QV_GUARDED_BY(queueMutex) = false;
    bool workerStop QV_GUARDED_BY(queueMutex) = false; // the driver shuts down
    // An item is being served, by the worker or by the thread that rang
    // the doorbell, or a transfer sent for the endpoint awaits its reply:
    // the next item waits, which keeps the endpoint's order.
    bool busy QV_GUARDED_BY(queueMutex) = false;
    // The number of the transfer request awaiting its reply, so that a
    // pause can take it back.
    std::optional<std::uint32_t> requestInFlight QV_GUARDED_BY(queueMutex);
    // When the worker gives up the request in flight, for one with a
    // time-out.
    std::optional<std::chrono::steady_clock::time_point> requestDeadline QV_GUARDED_BY(queueMutex);
    // Started by endpoint create; joined by the next create after the
    // worker ended, or at shut-down.
    std::thread worker;

    // Whether a pause is queued that a transfer ahead of it must give way to.
    [[nodiscard]] bool pauseQueued() const QV_REQUIRES(queueMutex);

    [[nodiscard]] std::uint8_t endpointAddress() const { return descriptor[2]; }
    [[nodiscard]] std::uint8_t transferType() const { return descriptor[3] & 0x3; }
};
