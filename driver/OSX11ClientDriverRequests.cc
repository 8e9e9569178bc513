// Driver requests: a thread that needs the server's answer sends a message
// and waits on its own record until the driver thread delivers the reply
// whose request number it echoes, the time-out runs out, or the wait is
// given up for a pause of its endpoint.

#include "OSX11ClientDriver.h"

#include <algorithm>

#include "IOUSBHostCIMessageType.h"
#include "Message.h"
#include "MutexLock.h"
#include "PendingRequest.h"

namespace {

// Whether a pause command for an endpoint is queued behind the transfer
// that waits, so that the wait must give way to it.
bool pauseQueued(const EndpointSlot& slot) QV_REQUIRES(slot.queueMutex)
{
    return std::any_of(slot.queue.begin(), slot.queue.end(), [](const EndpointQueueItem& item) {
        return item.doorbell == 0
            && (item.control() & IOUSBHostCIMessage::kTypeMask) == IOUSBHostCIMessageTypeEndpointPause
            && ((item.data0() >> 8) & 0xFF) != 0;
    });
}

} // namespace

std::unique_ptr<Message> OSX11ClientDriver::submitDriverRequest(std::unique_ptr<Message> message,
    std::uint16_t connectionId, std::uint8_t timeoutSeconds, std::uint8_t controller, std::uint8_t port,
    std::uint32_t endpointAddress)
{
    // A driver on its way down sends nothing more.
    if (stopping_.load())
        return nullptr;
    auto request = std::make_shared<PendingRequest>();
    request->controller = controller;
    request->port = port;
    request->endpointAddress = endpointAddress;

    std::uint32_t number = 0;
    {
        MutexLock tableLock(pendingRequestsMutex_);
        // A number still pending after the counter wrapped is skipped.
        do
            number = requestCounter_++;
        while (pendingRequests.contains(number));
        pendingRequests.emplace(number, request);
    }
    message->setRequestTag(number);
    // Sent without the record's lock: the reply may be read, and handed
    // over, on another thread before this one waits (or, for the request
    // the driver answers itself, on this very thread), and the delivered
    // flag, tested under the lock before every sleep, keeps it from being
    // missed.
    handleDriverRxMsg(std::move(message), connectionId);

    MutexLock lock(request->mutex);
    const auto second = requestSecond_.load();
    bool gaveUp = false;
    if (timeoutSeconds != 0) {
        const auto deadline = std::chrono::steady_clock::now() + timeoutSeconds * second;
        gaveUp = !lock.waitUntil(request->condition, deadline, [&] {
            request->mutex.assertHeld();
            return request->delivered;
        });
    } else {
        EndpointSlot* slot = endpointSlot(controller, port, static_cast<std::uint8_t>(endpointAddress));
        while (!request->delivered) {
            if (lock.waitFor(request->condition, second, [&] {
                    request->mutex.assertHeld();
                    return request->delivered;
                }))
                break;
            if (stopping_.load()) {
                gaveUp = true;
                break;
            }
            if (slot) {
                MutexLock queueLock(slot->queueMutex);
                if (pauseQueued(*slot)) {
                    gaveUp = true;
                    break;
                }
            }
        }
    }
    if (gaveUp && !takePendingRequest(number)) {
        // The driver thread took the request just now and is about to
        // deliver its reply: it is waited for, not lost.
        lock.wait(request->condition, [&] {
            request->mutex.assertHeld();
            return request->delivered;
        });
    }
    return std::move(request->reply);
}

std::shared_ptr<PendingRequest> OSX11ClientDriver::takePendingRequest(std::uint32_t number)
{
    MutexLock lock(pendingRequestsMutex_);
    const auto entry = pendingRequests.find(number);
    if (entry == pendingRequests.end())
        return nullptr;
    std::shared_ptr<PendingRequest> request = std::move(entry->second);
    pendingRequests.erase(entry);
    return request;
}

void OSX11ClientDriver::abandonPendingRequests()
{
    std::unordered_map<std::uint32_t, std::shared_ptr<PendingRequest>> abandoned;
    {
        MutexLock lock(pendingRequestsMutex_);
        abandoned.swap(pendingRequests);
    }
    for (auto& [number, request] : abandoned)
        deliver(request, nullptr);
}

void OSX11ClientDriver::setNextRequestNumber(std::uint32_t number)
{
    MutexLock lock(pendingRequestsMutex_);
    requestCounter_ = number;
}
