// The driver thread: binds and unbinds remote devices on the virtual ports
// and hands every other message of the driver queue to the request that
// waits for it.

#include "LogFront.h"
#include "OSX11ClientDriver.h"

#include <wx/log.h>

#include "Bus.h"
#include "BusEventId.h"
#include "IOUSBHostCIPortStateMachine.h"
#include "IOUSBHostCIPortStatus.h"
#include "Message.h"
#include "MessageLayout.h"
#include "MessageType.h"
#include "MutexLock.h"
#include "PendingRequest.h"
#include "QualifiedAddressPayload.h"
#include "UsbDescriptorWalker.h"
#include "UsbDescriptors.h"

namespace {

// The port status bits of a device of that speed code: link state U0 and
// the framework's speed number.
std::uint32_t speedBits(std::uint8_t speedCode)
{
    std::uint32_t speed = IOUSBHostCIDeviceSpeedSuper;
    switch (speedCode) {
    case 0:
        speed = IOUSBHostCIDeviceSpeedLow;
        break;
    case 1:
        speed = IOUSBHostCIDeviceSpeedFull;
        break;
    case 2:
        speed = IOUSBHostCIDeviceSpeedHigh;
        break;
    default:
        break;
    }
    return speed << PortRecord::kSpeedShift;
}

} // namespace

void OSX11ClientDriver::driverThreadRoutine()
{
    for (;;) {
        QueueEntry entry = driverTxBlockingTake();
        if (!entry.message)
            return;
        switch (entry.message->type()) {
        case MSG_UNBIND_ACK:
            handleDeviceUnbind(*entry.message, entry.connectionId);
            break;
        case MSG_BIND_ACK:
            handleDeviceBind(*entry.message, entry.connectionId);
            break;
        case MSG_DRIVER_CONNECTION_CLOSED:
            // A notice only: it answers no request.
            break;
        default:
            // Replies mostly reach their waiters before they would be
            // queued (completeWaitingRequest); what comes here is a reply
            // whose request had ended, or one queued by a caller that
            // bypasses that path.
            completePendingRequest(std::move(entry.message));
            break;
        }
    }
}

bool OSX11ClientDriver::isReply(const Message& message)
{
    switch (message.type()) {
    case MSG_UNBIND_ACK:
    case MSG_BIND_ACK:
    case MSG_DRIVER_CONNECTION_CLOSED:
        return false;
    default:
        return true;
    }
}

bool OSX11ClientDriver::completeWaitingRequest(std::unique_ptr<Message>& message)
{
    if (!isReply(*message))
        return false;
    const auto number = static_cast<std::uint32_t>(message->requestTag());
    const std::shared_ptr<PendingRequest> request = takePendingRequest(number);
    if (!request)
        return false; // timed out or given up: the driver thread drops it, as before
    // The trace shows the reply as taken, as the driver thread would show it.
    traceTaken(*message);
    deliver(request, std::move(message));
    return true;
}

void OSX11ClientDriver::completePendingRequest(std::unique_ptr<Message> message)
{
    const auto number = static_cast<std::uint32_t>(message->requestTag());
    const std::shared_ptr<PendingRequest> request = takePendingRequest(number);
    if (!request)
        return; // timed out or given up: no one waits for it
    deliver(request, std::move(message));
}

void OSX11ClientDriver::deliver(const std::shared_ptr<PendingRequest>& request, std::unique_ptr<Message> reply)
{
    if (request->transfer) {
        completeTransfer(*request->transfer, std::move(reply));
        return;
    }
    {
        MutexLock lock(request->mutex);
        // The reply itself is handed over; nothing is copied.
        request->reply = std::move(reply);
        request->delivered = true;
    }
    request->condition.notify_one();
}

bool OSX11ClientDriver::isPlainMassStorage(const Message& message)
{
    namespace D = UsbDescriptor;
    const std::span<const std::uint8_t> bytes = message.bytes();
    constexpr std::size_t kDevice = MessageLayout::BindAck::kDescriptors;
    // The device descriptor comes first: a device that leaves its class to
    // its interfaces, with one configuration.
    if (bytes.size() < kDevice + D::kDeviceLength || bytes[kDevice + D::Device::kClass] != 0
        || bytes[kDevice + D::Device::kSubClass] != 0 || bytes[kDevice + D::Device::kProtocol] != 0)
        return false;
    UsbDescriptorWalker walker(bytes, kDevice);
    const auto configuration = walker.nextOfType(D::kConfiguration);
    if (configuration.empty() || bytes[kDevice + D::Device::kNumConfigurations] != 1
        || configuration.size() <= D::Configuration::kNumInterfaces
        || configuration[D::Configuration::kNumInterfaces] != 1)
        return false;
    const auto interface = walker.nextOfType(D::kInterface);
    return interface.size() > D::Interface::kClass && interface[D::Interface::kClass] == D::kMassStorageClass;
}

void OSX11ClientDriver::handleDeviceBind(const Message& message, std::uint16_t connectionId)
{
    const std::uint32_t address = message.deviceAddress();
    const std::uint64_t key = deviceKey(connectionId, address);
    MutexLock deviceLock(devicePortsMutex);
    if (isPlainMassStorage(message)) {
        MutexLock lock(massStorageMutex_);
        massStorageAddresses[key] = 0;
    }
    const std::uint8_t speedCode = message.read<std::uint8_t>(MessageLayout::BindAck::kSpeed).value_or(0);
    std::uint16_t port = 0;
    {
        MutexLock lock(portTableMutex_);
        for (std::size_t controller = 0; controller < kControllerCount && port == 0; ++controller) {
            for (std::uint8_t number = 1; number <= kPortsPerController; ++number) {
                PortRecord& record = (*portTable_)[controller][number];
                if (record.speed() != 0)
                    continue;
                record.portStatus &= ~(PortRecord::kLinkStateMask | PortRecord::kSpeedMask);
                record.portStatus |= speedBits(speedCode);
                record.connectionId = connectionId;
                record.deviceAddress = address;
                record.bound = true;
                if (record.portStateMachine)
                    record.portStateMachine->setConnected(true);
                port = number;
                break;
            }
        }
        if (port == 0) {
            QV_LOG_ERROR("There are no more virtual ports available, all %u in-use", kVirtualPortCount);
            Bus::post(BUS_PERFORM_STOP_USING_DEVICE, QualifiedAddressPayload(address, connectionId));
        }
    }
    devicePorts.try_emplace(key, port);
}

void OSX11ClientDriver::handleDeviceUnbind(const Message& message, std::uint16_t connectionId)
{
    const std::uint32_t address = message.deviceAddress();
    MutexLock deviceLock(devicePortsMutex);
    devicePorts.erase(deviceKey(connectionId, address));
    MutexLock lock(portTableMutex_);
    for (std::size_t controller = 0; controller < kControllerCount; ++controller) {
        for (std::uint8_t number = 1; number <= kPortsPerController; ++number) {
            PortRecord& record = (*portTable_)[controller][number];
            if (!record.bound || record.connectionId != connectionId || record.deviceAddress != address)
                continue;
            record.bound = false;
            // The system tears the device down and destroys it, which
            // frees the port; the record keeps its numbers until then.
            if (record.portStateMachine)
                record.portStateMachine->setConnected(false);
            return;
        }
    }
    QV_LOG_INFO("Did not find device to unbind!");
}
