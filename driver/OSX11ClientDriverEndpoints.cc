// Endpoints: every endpoint the system creates gets its own queue of
// doorbells and commands and its own worker, which serves them in arrival
// order, so a transfer that waits for the server holds up only its own
// endpoint and a command is served after the transfers rung before it.

#include "LogFront.h"
#include "OSX11ClientDriver.h"

#include <chrono>
#include <cstring> // for std::memcpy
#include <optional>

#include <wx/log.h>

#include "IOUSBGetNextDescriptorWithType.h"
#include "IOUSBHostCIControllerStateMachine.h"
#include "IOUSBHostCIEndpointStateMachine.h"
#include "IOUSBHostCIMessageStatus.h"
#include "IOUSBHostCIMessageType.h"
#include "IOUSBHostControllerInterface.h"
#include "LoggedThread.h"
#include "Message.h"
#include "MessageLayout.h"
#include "MessageType.h"
#include "MutexLock.h"
#include "PendingRequest.h"
#include "UsbDescriptors.h"

namespace {

// The endpoint descriptor an endpoint-create command points to: the first
// descriptor itself, or the first endpoint inside a configuration.
const std::uint8_t* endpointDescriptorOf(const IOUSBHostCIMessage& command)
{
    const auto* first
        = reinterpret_cast<const IOUSBDescriptorHeader*>(static_cast<std::uintptr_t>(command.data1));
    if (!first)
        return nullptr;
    if (first->bDescriptorType == UsbDescriptor::kEndpoint)
        return first->bLength >= UsbDescriptor::kEndpointLength ? reinterpret_cast<const std::uint8_t*>(first)
                                                                : nullptr;
    if (first->bDescriptorType != UsbDescriptor::kConfiguration)
        return nullptr;
    const IOUSBDescriptorHeader* endpoint
        = IOUSBGetNextDescriptorWithType(first, nullptr, UsbDescriptor::kEndpoint);
    if (!endpoint || endpoint->bLength < UsbDescriptor::kEndpointLength)
        return nullptr;
    return reinterpret_cast<const std::uint8_t*>(endpoint);
}

} // namespace

void OSX11ClientDriver::doorbellHandler(
    std::uint8_t controller, const std::uint32_t* doorbells, std::uint32_t count)
{
    for (std::uint32_t index = 0; index < count; ++index) {
        const std::uint32_t doorbell = doorbells[index];
        const auto port = static_cast<std::uint8_t>(doorbell & 0xFF);
        const auto endpoint = static_cast<std::uint8_t>((doorbell >> 8) & 0xFF);
        EndpointSlot* slot = endpointSlot(controller, port, endpoint);
        if (!slot) {
            QV_LOG_ERROR("Doorbell 0x%08x for hc %d names no virtual port or endpoint; dropped", doorbell,
                static_cast<int>(controller));
            continue;
        }
        bool serveHere = false;
        {
            MutexLock lock(slot->queueMutex);
            if (!slot->workerRunning) {
                // No worker serves the endpoint (never created, or
                // destroyed): nothing could ever take the item.
                lock.unlock();
                QV_LOG_WARNING("Doorbell for hc %d p %d ep 0x%02x, which has no worker; dropped",
                    static_cast<int>(controller), static_cast<int>(port), static_cast<unsigned>(endpoint));
                continue;
            }
            // A control, bulk or interrupt transfer on an idle endpoint is
            // sent right here: serving it only builds and sends the
            // request, and handing it to the worker cost a wake-up and a
            // context switch per transfer. An isochronous one, or anything
            // behind an item, goes to the worker, in order.
            serveHere = !slot->busy && slot->queue.empty()
                && slot->transferType() != UsbDescriptor::Endpoint::kTransferTypeIsochronous;
            if (serveHere)
                slot->busy = true;
            else
                slot->queue.push_back(
                    { .doorbell = 1, .doorbellValue = doorbell, .controlAndData0 = 0, .data1 = 0 });
        }
        if (serveHere) {
            if (processDoorbell(*slot, controller, doorbell) == Served::Done)
                finishServing(*slot);
            continue;
        }
        // Woken after unlocking, so the worker does not wake only to wait
        // for the lock this thread still holds. The slot lives as long as
        // the driver.
        slot->queueCondition.notify_one();
    }
}

void OSX11ClientDriver::queueEndpointCommand(
    std::uint8_t controller, IOUSBHostControllerInterface& interface, const IOUSBHostCIMessage& command)
{
    EndpointSlot* slot = endpointSlot(controller, command.deviceAddress(), command.endpointAddress());
    if (!slot) {
        refuseOutOfRange(interface, command, controller, IOUSBHostCIMessageTypeToString(command.type()));
        return;
    }
    std::optional<std::uint32_t> givingWay;
    {
        MutexLock lock(slot->queueMutex);
        if (slot->workerRunning) {
            slot->queue.push_back({ .doorbell = 0,
                .doorbellValue = 0,
                .controlAndData0 = command.control | (static_cast<std::uint64_t>(command.data0) << 32),
                .data1 = command.data1 });
            // A transfer awaiting its reply without a time-out gives way to
            // a pause behind it.
            if (!slot->requestDeadline && slot->pauseQueued())
                givingWay = slot->requestInFlight;
        } else {
            // The command is still owed its answer; the endpoint's own
            // machine is gone, so the controller refuses it.
            refuseOutOfRange(interface, command, controller, IOUSBHostCIMessageTypeToString(command.type()));
            return;
        }
    }
    // Its completion lets the endpoint go, which wakes the worker for the
    // pause.
    if (givingWay)
        giveUpTransfer(*givingWay);
    slot->queueCondition.notify_one();
}

void OSX11ClientDriver::handleEndpointCreate(
    std::uint8_t controller, IOUSBHostControllerInterface& interface, const IOUSBHostCIMessage& command)
{
    const std::uint8_t* descriptor = endpointDescriptorOf(command);
    if (!descriptor) {
        QV_LOG_ERROR("CreateEp without ep descriptor!");
        return;
    }
    const std::uint8_t port = command.deviceAddress();
    const std::uint8_t endpointAddress = descriptor[2];
    EndpointSlot* slot = endpointSlot(controller, port, endpointAddress);
    if (!slot) {
        refuseOutOfRange(interface, command, controller, "handleEndpointCreate");
        return;
    }
    IOUSBHostError error;
    auto machine = IOUSBHostCIEndpointStateMachine::initWithInterface(interface, command, &error);
    if (!machine) {
        QV_LOG_INFO(
            "%s hc %d p %d ep 0x%02x s 0x%02x creating endpointStateMachine failed error %ld, %s (%s)",
            "handleEndpointCreate", static_cast<int>(controller), static_cast<int>(port),
            static_cast<unsigned>(endpointAddress), static_cast<unsigned>(command.data0 >> 16), error.code,
            error.localizedDescription, error.localizedFailureReason);
        return;
    }
    // A worker that ended (after a destroy) is joined before a new one
    // takes its place; it no longer touches the record.
    std::thread finished;
    {
        MutexLock lock(slot->queueMutex);
        if (!slot->workerRunning)
            finished = std::move(slot->worker);
    }
    if (finished.joinable())
        finished.join();
    {
        MutexLock lock(slot->queueMutex);
        slot->stateMachine = machine;
        std::memcpy(slot->descriptor.data(), descriptor, UsbDescriptor::kEndpointLength);
        // A worker that still runs (no destroy came between) goes on
        // serving with the new machine. A driver on its way down starts
        // none: the stop is read under the same lock under which the
        // shut-down takes the worker to join it, so a worker started here
        // is always one the shut-down sees.
        if (!slot->workerRunning && !stopping_.load()) {
            slot->queue.clear();
            slot->workerRunning = true;
            slot->workerStop = false;
            slot->worker = startLoggedThread(&OSX11ClientDriver::processCommand, this, std::ref(*slot), controller);
        }
    }
    if (!machine->respondToCommand(command, IOUSBHostCIMessageStatusSuccess, &error))
        QV_LOG_INFO("%s ep 0x%02x s 0x%02x CREATE respondToCommand failed, error %ld , %s (%s)",
            "handleEndpointCreate", static_cast<unsigned>(endpointAddress),
            static_cast<unsigned>((command.data0 >> 16) & 0xFF), error.code, error.localizedDescription,
            error.localizedFailureReason);
}

void OSX11ClientDriver::processCommand(EndpointSlot& slot, std::uint8_t controller)
{
    for (;;) {
        EndpointQueueItem item;
        {
            MutexLock lock(slot.queueMutex);
            // The timed wait only bounds what a lost wake-up costs. An
            // endpoint that is busy (a transfer awaiting its reply, or one
            // being sent by the thread that rang it) keeps its items; a
            // transfer that is still unanswered at its deadline is given
            // up here.
            while ((slot.queue.empty() || slot.busy) && !slot.workerStop) {
                if (!slot.requestDeadline) {
                    (void)lock.waitFor(slot.queueCondition, EndpointSlot::kIdleWait);
                    continue;
                }
                if (std::chrono::steady_clock::now() < *slot.requestDeadline) {
                    (void)lock.waitUntil(slot.queueCondition, *slot.requestDeadline);
                    continue;
                }
                const std::optional<std::uint32_t> overdue = slot.requestInFlight;
                slot.requestDeadline.reset();
                if (overdue) {
                    lock.unlock();
                    giveUpTransfer(*overdue);
                    lock.lock();
                }
            }
            if (slot.workerStop) {
                slot.workerRunning = false;
                slot.queue.clear();
                return;
            }
            item = slot.queue.front();
            slot.queue.pop_front();
            slot.busy = true;
        }
        if (item.doorbell != 0) {
            if (processDoorbell(slot, controller, item.doorbellValue) == Served::Done)
                finishServing(slot);
            continue;
        }
        const bool goOn = serveEndpointCommand(slot, controller, item);
        finishServing(slot);
        if (!goOn) {
            // The destroy has emptied the record already; an endpoint
            // create that comes now joins this thread before it uses it.
            return;
        }
    }
}

void OSX11ClientDriver::finishServing(EndpointSlot& slot)
{
    bool more = false;
    {
        MutexLock lock(slot.queueMutex);
        slot.busy = false;
        more = !slot.queue.empty();
    }
    if (more)
        slot.queueCondition.notify_one();
}

bool OSX11ClientDriver::serveEndpointCommand(
    EndpointSlot& slot, std::uint8_t controller, const EndpointQueueItem& item)
{
    const IOUSBHostCIMessage command { item.control(), item.data0(), item.data1 };
    const int port = command.deviceAddress();
    const unsigned endpoint = command.endpointAddress();
    const std::shared_ptr<IOUSBHostCIEndpointStateMachine> machine = stateMachineOf(slot);
    const int hc = controller;
    IOUSBHostError error;
    const auto answer = [&](bool accepted, const char* acceptedFailure, const char* refusedFailure) {
        const std::uint8_t status
            = accepted ? IOUSBHostCIMessageStatusSuccess : IOUSBHostCIMessageStatusError;
        if (!machine->respondToCommand(command, status, &error))
            QV_LOG_INFO(accepted ? acceptedFailure : refusedFailure, hc, port, endpoint, error.code,
                error.localizedDescription, error.localizedFailureReason);
    };
    if (!machine) {
        if (command.type() != IOUSBHostCIMessageTypeEndpointDestroy)
            return true;
        MutexLock lock(slot.queueMutex);
        slot.workerRunning = false;
        slot.queue.clear();
        return false;
    }
    switch (command.type()) {
    case IOUSBHostCIMessageTypeEndpointDestroy: {
        const bool accepted = machine->inspectCommand(command, &error);
        {
            // The endpoint stops taking items before the system hears it is
            // gone: a command sent right after the answer is then refused
            // at once, rather than queued for a worker that is ending and
            // left unanswered. Whatever came behind the destroy goes with
            // the endpoint.
            MutexLock lock(slot.queueMutex);
            slot.workerRunning = false;
            slot.queue.clear();
            slot.stateMachine.reset();
        }
        answer(accepted, "hc %d p %d ep 0x%02x DESTROY respondToCommand returned Error %ld , %s (%s)",
            "hc %d p %d ep 0x%02x DESTROY !inspectCommand -> respondToCommand returned Error %ld , %s (%s)");
        return false;
    }
    case IOUSBHostCIMessageTypeEndpointPause:
        if (machine->inspectCommand(command, &error)) {
            answer(true, "hc %d p %d ep 0x%02x PAUSE respondToCommand returned error %ld , %s (%s)", nullptr);
        } else if (!machine->respondToCommand(command, IOUSBHostCIMessageStatusError, &error)) {
            const auto current = machine->currentTransferMessage();
            QV_LOG_INFO(
                "hc %d p %d ep 0x%02x (ste=%02x, ctm=%p) PAUSE respondToCommand  with error returned error "
                "%ld , %s (%s)",
                hc, port, endpoint, static_cast<unsigned>(machine->endpointState()),
                current ? static_cast<const void*>(&*current) : nullptr, error.code,
                error.localizedDescription, error.localizedFailureReason);
        }
        return true;
    case IOUSBHostCIMessageTypeEndpointUpdate:
        answer(machine->inspectCommand(command, &error),
            "hc %d p %d ep 0x%02x UPDATE respondToCommand returned Error %ld , %s (%s)",
            "hc %d p %d ep 0x%02x UPDATE !inspectCommand -> respondToCommand returned error %ld , %s (%s)");
        return true;
    case IOUSBHostCIMessageTypeEndpointReset:
        if (machine->inspectCommand(command, &error)) {
            handleEndpointReset(slot, controller, command);
            answer(true,
                "hc %d p %d ep 0x%02x RESET (clear halt) respondToCommand returned Error %ld , %s (%s)",
                nullptr);
        } else {
            answer(false, nullptr,
                "hc %d p %d ep 0x%02x RESET (clear halt) !inspectCommand -> respondToCommand returned Error "
                "%ld , "
                "%s (%s)");
        }
        return true;
    case IOUSBHostCIMessageTypeEndpointSetNextTransfer:
        answer(machine->inspectCommand(command, &error),
            "hc %d p %d ep 0x%02x SET_NEXT_TRANSFER respondToCommand returned Error %ld , %s (%s)",
            "hc %d p %d ep 0x%02x SET_NEXT_TRANSFER !inspectCommand -> respondToCommand returned error %ld , "
            "%s "
            "(%s)");
        return true;
    default:
        QV_LOG_INFO(
            "unhandled command %s in process command", IOUSBHostCIMessageTypeToString(command.type()));
        return true;
    }
}

void OSX11ClientDriver::handleEndpointReset(
    EndpointSlot& slot, std::uint8_t controller, const IOUSBHostCIMessage& command)
{
    const std::uint8_t endpoint = command.endpointAddress();
    // The default control endpoint has no halt on the server to clear.
    if (endpoint == 0)
        return;
    const std::uint8_t port = command.deviceAddress();
    PortRecord* record = portRecord(controller, port);
    if (!record)
        return;
    const auto [connectionId, deviceAddress] = boundDeviceOn(*record);
    auto request = Message::create(MSG_ENDPOINT_RESET, MessageLayout::EndpointReset::kPayloadLength);
    if (!request)
        return;
    request->setDeviceAddress(deviceAddress);
    (void)request->write<std::uint32_t>(MessageLayout::EndpointReset::kEndpoint, endpoint);
    auto reply
        = submitDriverRequest(std::move(request), connectionId, kEndpointResetTimeout, controller, port, 0);
    if (!reply)
        return;
    const std::int32_t status = reply->read<std::int32_t>(MessageLayout::StatusReply::kStatus).value_or(0);
    if (status < 0)
        QV_LOG_INFO("Warning, error clearing halt on hc %d p %d ep 0x%02x for device %u, %d",
            static_cast<int>(controller), static_cast<int>(port), static_cast<unsigned>(endpoint),
            static_cast<unsigned>(deviceAddress), static_cast<int>(status));
}

void OSX11ClientDriver::stopEndpointWorkers()
{
    stopping_.store(true);
    abandonPendingRequests();
    for (auto& ports : *portTable_) {
        for (PortRecord& record : ports) {
            for (auto& direction : record.endpoints) {
                for (EndpointSlot& slot : direction) {
                    std::thread worker;
                    {
                        MutexLock lock(slot.queueMutex);
                        // A worker about to start sees the stop as soon
                        // as it runs.
                        slot.workerStop = true;
                        slot.queueCondition.notify_one();
                        worker = std::move(slot.worker);
                    }
                    if (worker.joinable())
                        worker.join();
                    MutexLock lock(slot.queueMutex);
                    slot.stateMachine.reset();
                    slot.queue.clear();
                }
            }
        }
    }
}
