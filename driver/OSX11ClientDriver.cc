#include "OSX11ClientDriver.h"

#include <algorithm>
#include <cstring> // for std::memcpy
#include <string>
#include <vector>

#include <wx/log.h>

#include "DiskUtility.h"
#include "IOUSBHostCIEndpointStateMachine.h"
#include "IOUSBHostCIMessageType.h"
#include "IOUSBHostControllerInterface.h"
#include "LogFront.h"
#include "LoggedThread.h"
#include "Message.h"
#include "MessageLayout.h"
#include "MutexLock.h"
#include "OSDeviceAddedPayload.h"
#include "PendingRequest.h"

namespace {

// The framework's interest message of a controller that failed.
constexpr std::uint32_t kControllerException = 0xE0005002;

void putMessage(std::uint8_t* at, std::uint32_t control, std::uint32_t data0)
{
    const IOUSBHostCIMessage message { control, data0, 0 };
    std::memcpy(at, &message, sizeof message);
}

} // namespace

OSX11ClientDriver::OSX11ClientDriver(ClientDriverServices* services)
    : ClientDriver(services)
    , portTable_(std::make_unique<PortTable>())
{
}

OSX11ClientDriver::~OSX11ClientDriver()
{
    // Nothing may still run here: shutdownDriver joined the driver thread
    // and the workers and destroyed the controllers. A driver that never
    // attached has none of them.
    stopDriverThread();
    stopEndpointWorkers();
    destroyControllers();
}

std::array<std::uint8_t, OSX11ClientDriver::kCapabilitiesSize> OSX11ClientDriver::controllerCapabilities()
{
    std::array<std::uint8_t, kCapabilitiesSize> capabilities {};
    const std::uint32_t flags = IOUSBHostCIMessage::kNoResponse | IOUSBHostCIMessage::kValid;
    putMessage(capabilities.data(),
        IOUSBHostCIMessageTypeControllerCapabilities | flags
            | (std::uint32_t { kPortsPerController } << IOUSBHostControllerInterface::kPortCountShift),
        0xC3);
    for (std::uint32_t port = 1; port <= kPortsPerController; ++port)
        putMessage(capabilities.data() + 16 * port,
            IOUSBHostCIMessageTypePortCapabilities | flags
                | (port << IOUSBHostControllerInterface::kPortCountShift),
            0x7D);
    return capabilities;
}

bool OSX11ClientDriver::bindToDriver()
{
    const auto capabilities = controllerCapabilities();
    for (std::uint8_t index = 0; index < kControllerCount; ++index) {
        IOUSBHostError error;
        // Each controller's handlers know its index, so a command that
        // arrives while the table is still being filled finds its port.
        hostControllers[index] = IOUSBHostControllerInterface::initWithCapabilities(
            capabilities, nullptr, 0, &error,
            [this, index](IOUSBHostControllerInterface& interface, const IOUSBHostCIMessage& command) {
                commandHandler(index, interface, command);
            },
            [this, index](IOUSBHostControllerInterface&, const std::uint32_t* doorbells,
                std::uint32_t count) { doorbellHandler(index, doorbells, count); },
            &OSX11ClientDriver::interestHandler);
        if (!hostControllers[index] || error.code != 0) {
            hostControllers[index].reset();
            QV_LOG_ERROR("Error %ld creating Host Controller %d, %s (%s)", error.code,
                static_cast<int>(index), error.localizedDescription, error.localizedFailureReason);
            stopDriverThread();
            stopEndpointWorkers();
            destroyControllers();
            return false;
        }
        if (index == 0)
            driverThread = startLoggedThread(&OSX11ClientDriver::driverThreadRoutine, this);
    }
    return true;
}

void OSX11ClientDriver::shutdownDriver()
{
    stopDriverThread();
    // Waiting transfers give up now, so their workers can end while the
    // controllers still take their completions.
    stopEndpointWorkers();
    destroyControllers();
}

void OSX11ClientDriver::stopDriverThread()
{
    if (!driverThread.joinable())
        return;
    queueDriverMsg(nullptr, 0);
    driverThread.join();
}

void OSX11ClientDriver::destroyControllers()
{
    for (auto& controller : hostControllers) {
        if (controller)
            controller->destroy();
        controller.reset();
    }
    MutexLock lock(portTableMutex_);
    for (auto& ports : *portTable_) {
        for (PortRecord& record : ports) {
            record.portStateMachine = nullptr;
            record.deviceStateMachine.reset();
        }
    }
}

void OSX11ClientDriver::beforeDeviceUnbind(std::uint32_t address, std::uint16_t connectionId)
{
    const std::uint64_t key = deviceKey(connectionId, address);
    std::optional<std::uint32_t> systemAddress;
    {
        MutexLock lock(massStorageMutex_);
        const auto entry = massStorageAddresses.find(key);
        if (entry == massStorageAddresses.end())
            return;
        systemAddress = entry->second;
    }
    // The system gives a device its port number as its address, so the
    // device's disks are those of that port on the controller that holds
    // the device; disks of another device that happens to have the same
    // address on another controller are left alone.
    std::optional<std::uint32_t> controllerLocation;
    if (*systemAddress >= 1 && *systemAddress <= kPortsPerController) {
        MutexLock lock(portTableMutex_);
        for (std::size_t controller = 0; controller < kControllerCount && !controllerLocation; ++controller) {
            const PortRecord& record = (*portTable_)[controller][*systemAddress];
            if (record.connectionId == connectionId && record.deviceAddress == address
                && hostControllers[controller])
                controllerLocation = hostControllers[controller]->locationId();
        }
    }
    MutexLock lock(massStorageMutex_);
    if (controllerLocation) {
        // The main thread waits here until the disks are released: only
        // then may the server take the device away.
        for (const std::string& disk :
            DiskUtility::disksOfDevice(*controllerLocation, static_cast<std::uint8_t>(*systemAddress)))
            DiskUtility::unmountDisk(disk);
    }
    massStorageAddresses.erase(key);
}

void OSX11ClientDriver::storeDeviceParameter(std::unique_ptr<Message> message, std::uint16_t connectionId)
{
    const auto address = message->read<std::int32_t>(MessageLayout::SetDeviceAddress::kAddress);
    if (!address)
        return;
    MutexLock lock(massStorageMutex_);
    const auto entry = massStorageAddresses.find(deviceKey(connectionId, message->deviceAddress()));
    if (entry != massStorageAddresses.end())
        entry->second = static_cast<std::uint32_t>(*address);
}

void OSX11ClientDriver::interestHandler(void*, std::uint32_t, std::uint32_t messageType, void* argument)
{
    if (messageType == kControllerException)
        QV_LOG_ERROR("%s kUSBHostMessageControllerException %p. PLEASE EXIT AND RESTART THIS CLIENT",
            "interestHandler", argument);
    else
        QV_LOG_INFO("%s mt=%u", "interestHandler", messageType);
}

std::optional<std::uint64_t> OSX11ClientDriver::boundDeviceOfSystemDevice(
    const OSDeviceAddedPayload& added) const
{
    // A system device names the location of its port's controller, so the
    // device is found on exactly that controller and port.
    if (added.port < 1 || added.port > kPortsPerController || added.controllerLocation == 0)
        return std::nullopt;
    for (std::size_t controller = 0; controller < kControllerCount; ++controller) {
        if (!hostControllers[controller]
            || hostControllers[controller]->locationId() != added.controllerLocation)
            continue;
        const PortRecord& record = (*portTable_)[controller][added.port];
        MutexLock lock(portTableMutex_);
        const std::uint64_t key = deviceKey(record.connectionId, record.deviceAddress);
        // Only a device still bound counts; the record keeps the last
        // device's numbers after it left.
        if (record.speed() == 0 || !devicePorts.contains(key))
            return std::nullopt;
        return key;
    }
    return std::nullopt;
}

// For tests ------------------------------------------------------------------

std::shared_ptr<IOUSBHostControllerInterface> OSX11ClientDriver::hostController(std::size_t index) const
{
    return index < kControllerCount ? hostControllers[index] : nullptr;
}

OSX11ClientDriver::PortView OSX11ClientDriver::portView(std::size_t controller, std::uint8_t port)
{
    const PortRecord* record = portRecord(controller, port);
    if (!record)
        return {};
    MutexLock lock(portTableMutex_);
    return { record->connectionId, record->deviceAddress, record->portStatus,
        record->deviceStateMachine != nullptr };
}

std::optional<std::uint32_t> OSX11ClientDriver::massStorageAddress(
    std::uint16_t connectionId, std::uint32_t address) const
{
    MutexLock lock(massStorageMutex_);
    const auto entry = massStorageAddresses.find(deviceKey(connectionId, address));
    if (entry == massStorageAddresses.end())
        return std::nullopt;
    return entry->second;
}

std::size_t OSX11ClientDriver::pendingRequestCount() const
{
    MutexLock lock(pendingRequestsMutex_);
    return pendingRequests.size();
}

OSX11ClientDriver::BoundDevice OSX11ClientDriver::boundDeviceOn(const PortRecord& record) const
{
    MutexLock lock(portTableMutex_);
    return { record.connectionId, record.deviceAddress };
}

std::shared_ptr<IOUSBHostCIEndpointStateMachine> OSX11ClientDriver::stateMachineOf(EndpointSlot& slot)
{
    MutexLock lock(slot.queueMutex);
    return slot.stateMachine;
}

PortRecord* OSX11ClientDriver::portRecord(std::size_t controller, std::uint32_t port)
{
    if (controller >= kControllerCount || port < 1 || port > kPortsPerController)
        return nullptr;
    return &(*portTable_)[controller][port];
}

EndpointSlot* OSX11ClientDriver::endpointSlot(
    std::size_t controller, std::uint32_t port, std::uint8_t endpointAddress)
{
    PortRecord* record = portRecord(controller, port);
    const std::uint8_t number = endpointAddress & 0x7F;
    // USB endpoint numbers end at 15.
    if (!record || number > 15)
        return nullptr;
    return &record->endpoints[endpointAddress >> 7][number];
}
