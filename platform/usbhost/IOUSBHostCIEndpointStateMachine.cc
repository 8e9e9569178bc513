/*
 * Follows one endpoint from its create command to its destroy and hands out its queued transfer
 * messages in order. initWithInterface builds and registers the machine, but doorbells are refused
 * until the create command has been answered with success through the base class. After that the
 * system's side queues messages, a doorbell makes the endpoint active, and completions take
 * messages off the head until the transfer's count reaches zero and its waiter is woken. Flags,
 * state and queue are shared under the controller's mutex, which the methods ending in Locked
 * expect to be held already.
 */
#include "IOUSBHostCIEndpointStateMachine.h"

#include <cstdio> // for std::snprintf
#include <string>

#include "IOUSBGetNextDescriptorWithType.h"
#include "IOUSBHostCIDoorbell.h"
#include "IOUSBHostCIMessageStatus.h"
#include "IOUSBHostCIMessageType.h"
#include "IOUSBHostControllerInterface.h"
#include "MutexLock.h"
#include "SimulatedHostController.h"
#include "SimulatedTransfer.h"
#include "SimulatedUsbHost.h"
#include "UsbDescriptors.h"

namespace {

// Reads the descriptor in place, so the memory behind data1 must stay readable during the call. An
// endpoint descriptor shorter than kEndpointLength gives null, as does a descriptor that is
// neither an endpoint nor a configuration.
const IOUSBDescriptorHeader* endpointDescriptorOf(const IOUSBHostCIMessage& command)
{
    const auto* first
        = reinterpret_cast<const IOUSBDescriptorHeader*>(static_cast<std::uintptr_t>(command.data1));
    if (!first)
        return nullptr;
    if (first->bDescriptorType == UsbDescriptor::kEndpoint && first->bLength >= UsbDescriptor::kEndpointLength)
        return first;
    if (first->bDescriptorType == UsbDescriptor::kConfiguration)
        return IOUSBGetNextDescriptorWithType(first, nullptr, UsbDescriptor::kEndpoint);
    return nullptr;
}

// Reads only const fields, so it works with or without the mutex held. The longest text, "device
// 255 endpoint 0xff", is 24 characters plus the terminator and fits the buffer.
std::string describe(const IOUSBHostCIEndpointStateMachine& endpoint)
{
    char text[48];
    std::snprintf(text, sizeof text, "device %u endpoint 0x%02x",
        static_cast<unsigned>(endpoint.deviceAddress()), static_cast<unsigned>(endpoint.endpointAddress()));
    return text;
}

} // namespace

std::shared_ptr<IOUSBHostCIEndpointStateMachine> IOUSBHostCIEndpointStateMachine::initWithInterface(
    IOUSBHostControllerInterface& controller, const IOUSBHostCIMessage& command, IOUSBHostError* error)
{
    if (command.type() != IOUSBHostCIMessageTypeEndpointCreate) {
        IOUSBHostError::fail(error, kIOUSBHostErrorBadArgument, "Not an endpoint-create command",
            IOUSBHostCIMessageTypeToString(command.type()));
        return nullptr;
    }
    const IOUSBDescriptorHeader* descriptor = endpointDescriptorOf(command);
    if (!descriptor) {
        IOUSBHostError::fail(error, kIOUSBHostErrorBadArgument, "No endpoint descriptor", "EndpointCreate");
        return nullptr;
    }
    if (controller.host().stopped()) {
        IOUSBHostError::fail(
            error, kIOUSBHostErrorOffline, "The controller is gone", "It has been destroyed");
        return nullptr;
    }
    // Asked after the other checks, so a command rejected above never reaches the injected
    // failure.
    if (SimulatedUsbHost::instance().takeEndpointCreateFailure()) {
        IOUSBHostError::fail(error, kIOUSBHostErrorNoResources, "No resources", "Injected by a test");
        return nullptr;
    }
    // Byte 2 of a USB endpoint descriptor is bEndpointAddress; it follows the length and type
    // bytes of the header.
    const auto endpointAddress = reinterpret_cast<const std::uint8_t*>(descriptor)[2];
    auto endpoint = std::make_shared<IOUSBHostCIEndpointStateMachine>(
        controller.hostShared(), command, endpointAddress);
    // Registered before the create command is answered. Until then created_ is false, so
    // activeForSystemLocked still says no.
    controller.host().registerEndpoint(command.deviceAddress(), endpointAddress, endpoint);
    return endpoint;
}

// host is copied into the base, not moved, because the same argument list also dereferences it and
// the order of evaluation is not fixed.
IOUSBHostCIEndpointStateMachine::IOUSBHostCIEndpointStateMachine(
    std::shared_ptr<SimulatedHostController> host, const IOUSBHostCIMessage& command,
    std::uint8_t endpointAddress)
    : IOUSBHostCIStateMachine(*host, host)
    , createCommand_(command)
    , deviceAddress_(command.deviceAddress())
    , endpointAddress_(endpointAddress)
{
}

bool IOUSBHostCIEndpointStateMachine::processDoorbell(std::uint32_t doorbell, IOUSBHostError* error)
{
    if (!checkUsable("processDoorbell", error))
        return false;
    // Doorbell 0x8105 is for device 5, endpoint 0x81. The stream id is not compared, so 0x00028105
    // matches the same endpoint.
    if (doorbellDeviceAddress(doorbell) != deviceAddress_
        || doorbellEndpointAddress(doorbell) != endpointAddress_)
        return IOUSBHostError::fail(
            error, kIOUSBHostErrorBadArgument, "Not this endpoint's doorbell", describe(*this));
    MutexLock lock(host_.mutex_);
    if (!created_)
        return IOUSBHostError::fail(
            error, kIOUSBHostErrorNotPermitted, "The endpoint is not created", describe(*this));
    // With an empty queue, or while halted, the doorbell succeeds but changes nothing; a halted
    // endpoint has to be reset first.
    if ((state_ == IOUSBHostCIEndpointStatePaused || state_ == IOUSBHostCIEndpointStateActive)
        && !queue_.empty())
        state_ = IOUSBHostCIEndpointStateActive;
    return true;
}

IOUSBHostCIEndpointState IOUSBHostCIEndpointStateMachine::endpointState() const
{
    MutexLock lock(host_.mutex_);
    return state_;
}

std::optional<IOUSBHostCIMessage> IOUSBHostCIEndpointStateMachine::currentTransferMessage() const
{
    MutexLock lock(host_.mutex_);
    if (queue_.empty())
        return std::nullopt;
    // Returned by value, so the caller's copy outlives the lock and the removal of the head.
    return queue_.front().message;
}

bool IOUSBHostCIEndpointStateMachine::enqueueTransferCompletionForMessage(const IOUSBHostCIMessage& message,
    std::uint8_t status, std::uint32_t transferLength, IOUSBHostError* error)
{
    if (!checkUsable("enqueueTransferCompletionForMessage", error))
        return false;
    MutexLock lock(host_.mutex_);
    // The whole message is compared, control word and both data words, so the caller must pass
    // back exactly what currentTransferMessage gave it.
    if (queue_.empty() || !(queue_.front().message == message)) {
        lock.unlock();
        SimulatedUsbHost::instance().reportViolation(
            "a transfer of " + describe(*this) + " completed that is not at the head of its queue");
        return IOUSBHostError::fail(
            error, kIOUSBHostErrorBadArgument, "Not the current message", describe(*this));
    }
    // Moved into a local so that its shared pointer keeps the transfer alive after the pop; the
    // reference below depends on it.
    Queued done = std::move(queue_.front());
    queue_.pop_front();
    SimulatedTransfer& transfer = *done.transfer;
    if (message.type() == IOUSBHostCIMessageTypeNormalTransfer) {
        // A length beyond the request is reported and then cut down: 80 bytes for a 64-byte
        // message are recorded as 64. The lock is released while reporting.
        if (transferLength > message.transferLength()) {
            lock.unlock();
            SimulatedUsbHost::instance().reportViolation("a transfer of " + describe(*this)
                + " completed with " + std::to_string(transferLength) + " bytes, more than its "
                + std::to_string(message.transferLength()));
            lock.lock();
            transferLength = message.transferLength();
        }
        transfer.length = transferLength;
    }
    // Counts down the stages. With setup, data and status queued the count starts at 3, and three
    // successes bring it to 0. If the data stage fails, the count goes to 1 and the loop below
    // removes the status stage.
    --transfer.messagesLeft;
    if (status != IOUSBHostCIMessageStatusSuccess) {
        // A failed stage ends its transfer: the stages behind it are taken
        // off the queue, and a stall halts the endpoint until its reset.
        while (!queue_.empty() && queue_.front().transfer == done.transfer) {
            queue_.pop_front();
            --transfer.messagesLeft;
        }
        // Other errors end the transfer too but leave the endpoint's state as it was.
        if (status == IOUSBHostCIMessageStatusStallError)
            state_ = IOUSBHostCIEndpointStateHalted;
    } else if (transfer.messagesLeft > 0) {
        // More stages of this transfer are still queued, so nobody is woken yet.
        return true;
    }
    SimulatedHostController::markTransferFinishedLocked(transfer, status);
    // The waiter is woken after unlocking; woken under the lock it would
    // only wait again for the mutex this thread still holds. The endpoint
    // holds its controller, so the controller outlives the wake-up.
    lock.unlock();
    host_.notifyTransferFinished();
    return true;
}

// The count is set, not added to, so all the messages of a transfer must come in one call.
void IOUSBHostCIEndpointStateMachine::queueTransferLocked(
    std::span<const IOUSBHostCIMessage> messages, const std::shared_ptr<SimulatedTransfer>& transfer)
{
    for (const auto& message : messages)
        queue_.push_back({ message, transfer });
    transfer->messagesLeft = static_cast<int>(messages.size());
}

void IOUSBHostCIEndpointStateMachine::endTransfersLocked(std::uint8_t status)
{
    while (!queue_.empty()) {
        // This copy keeps the transfer alive once its queue entry is popped. A transfer may own
        // several entries; the check on done skips those left after it has finished.
        auto transfer = queue_.front().transfer;
        queue_.pop_front();
        if (!transfer->done)
            host_.finishTransferLocked(*transfer, status);
    }
}

bool IOUSBHostCIEndpointStateMachine::addresses(const IOUSBHostCIMessage& command) const
{
    // A create command is matched as a whole against the one this machine was made from, so
    // another create for the same address is not its own.
    if (command.type() == IOUSBHostCIMessageTypeEndpointCreate)
        return command == createCommand_;
    // Relies on the endpoint types being numbered without gaps from destroy (0x29) to
    // set-next-transfer (0x2E).
    return command.type() >= IOUSBHostCIMessageTypeEndpointDestroy
        && command.type() <= IOUSBHostCIMessageTypeEndpointSetNextTransfer
        && command.deviceAddress() == deviceAddress_ && command.endpointAddress() == endpointAddress_;
}

bool IOUSBHostCIEndpointStateMachine::acceptsLocked(const IOUSBHostCIMessage& command) const
{
    if (command.type() == IOUSBHostCIMessageTypeEndpointCreate)
        return !created_;
    if (!created_)
        return false;
    switch (command.type()) {
    case IOUSBHostCIMessageTypeEndpointPause:
        return state_ == IOUSBHostCIEndpointStateActive || state_ == IOUSBHostCIEndpointStatePaused;
    // The queue position and the start are accepted only while paused, so an active endpoint must
    // be paused first and a halted one reset.
    case IOUSBHostCIMessageTypeEndpointSetNextTransfer:
    case IOUSBHostCIMessageTypeEndpointStart:
        return state_ == IOUSBHostCIEndpointStatePaused;
    // Destroy, update and reset are accepted in every state of a created endpoint, halted
    // included.
    default:
        return true;
    }
}

void IOUSBHostCIEndpointStateMachine::answeredLocked(const IOUSBHostCIMessage& command, std::uint8_t status)
{
    switch (command.type()) {
    case IOUSBHostCIMessageTypeEndpointCreate:
        created_ = true;
        state_ = IOUSBHostCIEndpointStatePaused;
        break;
    case IOUSBHostCIMessageTypeEndpointDestroy:
        destroyed_ = true;
        state_ = IOUSBHostCIEndpointStateDisabled;
        // Whatever is still queued ends here as offline, because checkUsable refuses completions
        // once destroyed_ is set.
        endTransfersLocked(IOUSBHostCIMessageStatusOffline);
        break;
    case IOUSBHostCIMessageTypeEndpointPause:
    case IOUSBHostCIMessageTypeEndpointReset:
        state_ = IOUSBHostCIEndpointStatePaused;
        break;
    default:
        break;
    }
}
