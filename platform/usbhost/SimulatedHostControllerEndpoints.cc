// The endpoints the system creates, and the transfers it submits and waits for on them.

#include "SimulatedHostController.h"

#include <array>
#include <cstdint>
#include <utility> // for std::exchange

#include "EndpointCommandData.h"
#include "IOUSBHostCIDoorbell.h"
#include "IOUSBHostCIEndpointStateMachine.h"
#include "IOUSBHostCIMessageStatus.h"
#include "IOUSBHostCIMessageType.h"
#include "IOUSBHostControllerInterface.h"
#include "MutexLock.h"

namespace {

// A normal transfer's length has 28 bits.
constexpr std::size_t kMaxTransferLength = 0x0FFFFFFF;

std::uint16_t endpointKey(std::uint8_t deviceAddress, std::uint8_t endpointAddress)
{
    return static_cast<std::uint16_t>((deviceAddress << 8) | endpointAddress);
}

} // namespace
bool SimulatedHostController::createEndpoint(
    std::uint8_t deviceAddress, std::uint8_t endpointAddress, const std::uint8_t* descriptor)
{
    const auto command = IOUSBHostCIMessage::make(IOUSBHostCIMessageTypeEndpointCreate,
        endpointCommandData(deviceAddress, endpointAddress), reinterpret_cast<std::uintptr_t>(descriptor));
    if (issueCommand(command) != IOUSBHostCIMessageStatusSuccess)
        return false;
    MutexLock lock(mutex_);
    for (auto& [port, device] : devices_) {
        if (device.address == deviceAddress)
            device.endpoints.push_back(endpointAddress);
    }
    return true;
}
void SimulatedHostController::registerEndpoint(std::uint8_t deviceAddress, std::uint8_t endpointAddress,
    const std::shared_ptr<IOUSBHostCIEndpointStateMachine>& endpoint)
{
    std::shared_ptr<IOUSBHostCIEndpointStateMachine> replaced;
    MutexLock lock(mutex_);
    auto& slot = endpoints_[endpointKey(deviceAddress, endpointAddress)];
    replaced = std::exchange(slot, endpoint);
}

std::shared_ptr<IOUSBHostCIEndpointStateMachine> SimulatedHostController::endpointLocked(
    std::uint8_t deviceAddress, std::uint8_t endpointAddress) const
{
    const auto found = endpoints_.find(endpointKey(deviceAddress, endpointAddress));
    if (found == endpoints_.end() || !found->second->activeForSystemLocked())
        return nullptr;
    return found->second;
}
// Transfers ----------------------------------------------------------------

std::shared_ptr<SimulatedTransfer> SimulatedHostController::submitControl(
    std::uint8_t deviceAddress, const UsbSetupPacket& setup, std::span<std::uint8_t> data)
{
    if (data.size() < setup.wLength)
        return nullptr;
    // Setup, data (when there is any) and status stage, in that order.
    std::array<IOUSBHostCIMessage, 3> stages {};
    std::size_t count = 0;
    stages[count++] = IOUSBHostCIMessage::make(IOUSBHostCIMessageTypeSetupTransfer, 0, setup.toWord());
    if (setup.wLength > 0)
        stages[count++] = IOUSBHostCIMessage::make(IOUSBHostCIMessageTypeNormalTransfer, setup.wLength,
            reinterpret_cast<std::uintptr_t>(data.data()));
    stages[count++] = IOUSBHostCIMessage::make(IOUSBHostCIMessageTypeStatusTransfer);
    const std::span<const IOUSBHostCIMessage> messages(stages.data(), count);
    auto transfer = std::make_shared<SimulatedTransfer>();
    transfer->deviceAddress = deviceAddress;
    transfer->data = data.first(setup.wLength);
    {
        MutexLock lock(mutex_);
        const auto endpoint = endpointLocked(deviceAddress, 0x00);
        if (stopping_ || !endpoint)
            return nullptr;
        endpoint->queueTransferLocked(messages, transfer);
        ringQueued(lock, makeDoorbell(deviceAddress, 0x00));
    }
    return transfer;
}

std::shared_ptr<SimulatedTransfer> SimulatedHostController::submitTransfer(std::uint8_t deviceAddress,
    std::uint8_t endpointAddress, std::span<std::uint8_t> data, std::uint16_t streamId,
    std::function<void()> onFinished)
{
    if (data.size() > kMaxTransferLength)
        return nullptr;
    const IOUSBHostCIMessage message = IOUSBHostCIMessage::make(IOUSBHostCIMessageTypeNormalTransfer,
        static_cast<std::uint32_t>(data.size()), reinterpret_cast<std::uintptr_t>(data.data()));
    auto transfer = std::make_shared<SimulatedTransfer>();
    transfer->deviceAddress = deviceAddress;
    transfer->endpointAddress = endpointAddress;
    transfer->data = data;
    transfer->onFinished = std::move(onFinished);
    {
        MutexLock lock(mutex_);
        const auto endpoint = endpointLocked(deviceAddress, endpointAddress);
        if (stopping_ || !endpoint)
            return nullptr;
        endpoint->queueTransferLocked(std::span(&message, 1), transfer);
        ringQueued(lock, makeDoorbell(deviceAddress, endpointAddress, streamId));
    }
    return transfer;
}

std::optional<SimulatedTransferResult> SimulatedHostController::wait(
    const std::shared_ptr<SimulatedTransfer>& transfer, std::chrono::milliseconds limit)
{
    if (!transfer)
        return std::nullopt;
    MutexLock lock(mutex_);
    // A stop ends the wait too: the system's own thread may be the waiter,
    // and the stop joins it before it ends the open transfers.
    (void)lock.waitFor(stateChanged_, limit, [&] {
        mutex_.assertHeld();
        return transfer->done || stopping_;
    });
    if (!transfer->done)
        return std::nullopt;
    return SimulatedTransferResult { transfer->status, transfer->length };
}

std::optional<SimulatedTransferResult> SimulatedHostController::controlTransfer(
    std::uint8_t deviceAddress, const UsbSetupPacket& setup, std::span<std::uint8_t> data)
{
    return wait(submitControl(deviceAddress, setup, data));
}

std::optional<SimulatedTransferResult> SimulatedHostController::transfer(
    std::uint8_t deviceAddress, std::uint8_t endpointAddress, std::span<std::uint8_t> data)
{
    return wait(submitTransfer(deviceAddress, endpointAddress, data));
}

void SimulatedHostController::finishTransferLocked(SimulatedTransfer& transfer, std::uint8_t status)
{
    markTransferFinishedLocked(transfer, status);
    stateChanged_.notify_all();
}

void SimulatedHostController::markTransferFinishedLocked(SimulatedTransfer& transfer, std::uint8_t status)
{
    transfer.done = true;
    transfer.status = status;
    if (auto finished = std::exchange(transfer.onFinished, {}))
        finished();
}

bool SimulatedHostController::pauseEndpoint(std::uint8_t deviceAddress, std::uint8_t endpointAddress)
{
    return issueCommand(IOUSBHostCIMessage::make(
               IOUSBHostCIMessageTypeEndpointPause, endpointCommandData(deviceAddress, endpointAddress)))
        == IOUSBHostCIMessageStatusSuccess;
}

bool SimulatedHostController::resetEndpoint(std::uint8_t deviceAddress, std::uint8_t endpointAddress)
{
    if (issueCommand(IOUSBHostCIMessage::make(
            IOUSBHostCIMessageTypeEndpointReset, endpointCommandData(deviceAddress, endpointAddress)))
        != IOUSBHostCIMessageStatusSuccess)
        return false;
    bool queued = false;
    {
        MutexLock lock(mutex_);
        const auto endpoint = endpointLocked(deviceAddress, endpointAddress);
        queued = endpoint && endpoint->hasQueuedLocked();
    }
    if (queued)
        ring(makeDoorbell(deviceAddress, endpointAddress));
    return true;
}
