// Driver requests: a thread that needs the server's answer sends a message
// and waits on its own record until the thread that read the reply whose
// request number it echoes delivers it, the time-out runs out, or the wait
// is given up for a pause of its endpoint. A bulk or interrupt transfer's
// request is sent without a waiter: its delivery completes the transfer.

#include "OSX11ClientDriver.h"

#include "Message.h"
#include "MutexLock.h"
#include "PendingRequest.h"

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

    const std::uint32_t number = publishRequest(request);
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
                if (slot->pauseQueued()) {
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

void OSX11ClientDriver::sendTransferRequest(std::shared_ptr<PendingRequest> request, std::unique_ptr<Message> message,
    std::uint16_t connectionId, std::uint8_t timeoutSeconds)
{
    EndpointSlot& slot = *request->transfer->slot;
    // A driver on its way down sends nothing more.
    if (stopping_.load()) {
        deliver(request, nullptr);
        return;
    }
    const std::uint32_t number = publishRequest(request);
    // The worker keeps the time. It looks at its endpoint at least once
    // per idle wait, so it needs waking only for a deadline that comes
    // sooner; at the usual time-outs the transfer costs it no wake-up.
    bool tellWorker = false;
    {
        MutexLock lock(slot.queueMutex);
        slot.requestInFlight = number;
        if (timeoutSeconds != 0) {
            const auto now = std::chrono::steady_clock::now();
            slot.requestDeadline = now + timeoutSeconds * requestSecond_.load();
            tellWorker = *slot.requestDeadline < now + EndpointSlot::kIdleWait;
        }
    }
    if (tellWorker)
        slot.queueCondition.notify_one();
    message->setRequestTag(number);
    // The reply may be read, and complete the transfer, on another thread
    // before this call returns: nothing of the request is touched after.
    handleDriverRxMsg(std::move(message), connectionId);
    // A pause queued while the request was being published, or a stop
    // begun meanwhile, found no request to take back: it is given up here.
    // Sent first all the same, as a transfer that was served before the
    // pause has always been. A request with a time-out waits for its
    // reply or its time-out whatever is queued behind it.
    bool giveUp = stopping_.load();
    if (!giveUp && timeoutSeconds == 0) {
        MutexLock lock(slot.queueMutex);
        giveUp = slot.pauseQueued();
    }
    if (giveUp)
        giveUpTransfer(number);
}

void OSX11ClientDriver::giveUpTransfer(std::uint32_t number)
{
    // Whoever takes the request from the table completes it: a reply read
    // at this very moment is delivered by its reader instead.
    if (const auto request = takePendingRequest(number))
        deliver(request, nullptr);
}

std::uint32_t OSX11ClientDriver::publishRequest(const std::shared_ptr<PendingRequest>& request)
{
    MutexLock lock(pendingRequestsMutex_);
    std::uint32_t number = 0;
    // A number still pending after the counter wrapped is skipped.
    do
        number = requestCounter_++;
    while (pendingRequests.contains(number));
    // Written before the table shows the request to anyone who could
    // deliver it.
    if (request->transfer)
        request->transfer->requestNumber = number;
    pendingRequests.emplace(number, request);
    return number;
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
