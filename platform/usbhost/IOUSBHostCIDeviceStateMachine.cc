#include "IOUSBHostCIDeviceStateMachine.h"

#include "IOUSBHostCIMessageType.h"
#include "IOUSBHostControllerInterface.h"
#include "MutexLock.h"
#include "SimulatedHostController.h"
#include "SimulatedUsbHost.h"

std::shared_ptr<IOUSBHostCIDeviceStateMachine> IOUSBHostCIDeviceStateMachine::initWithInterface(
    IOUSBHostControllerInterface& controller, const IOUSBHostCIMessage& command, IOUSBHostError* error)
{
    if (command.type() != IOUSBHostCIMessageTypeDeviceCreate) {
        IOUSBHostError::fail(error, kIOUSBHostErrorBadArgument, "Not a device-create command",
            IOUSBHostCIMessageTypeToString(command.type()));
        return nullptr;
    }
    if (controller.host().stopped()) {
        IOUSBHostError::fail(
            error, kIOUSBHostErrorOffline, "The controller is gone", "It has been destroyed");
        return nullptr;
    }
    if (SimulatedUsbHost::instance().takeDeviceCreateFailure()) {
        IOUSBHostError::fail(error, kIOUSBHostErrorNoResources, "No resources", "Injected by a test");
        return nullptr;
    }
    return std::make_shared<IOUSBHostCIDeviceStateMachine>(controller.hostShared(), command);
}

IOUSBHostCIDeviceStateMachine::IOUSBHostCIDeviceStateMachine(
    std::shared_ptr<SimulatedHostController> host, const IOUSBHostCIMessage& command)
    : IOUSBHostCIStateMachine(*host, host)
    , createCommand_(command)
{
}

bool IOUSBHostCIDeviceStateMachine::respondToCommand(
    const IOUSBHostCIMessage& command, std::uint8_t status, std::uint8_t deviceAddress, IOUSBHostError* error)
{
    return respond(command, status, deviceAddress, error);
}

std::uint8_t IOUSBHostCIDeviceStateMachine::deviceAddress() const
{
    MutexLock lock(host_.mutex_);
    return address_;
}

bool IOUSBHostCIDeviceStateMachine::addresses(const IOUSBHostCIMessage& command) const
{
    if (command.type() == IOUSBHostCIMessageTypeDeviceCreate)
        return command == createCommand_;
    if (command.type() < IOUSBHostCIMessageTypeDeviceDestroy
        || command.type() > IOUSBHostCIMessageTypeDeviceUpdate)
        return false;
    MutexLock lock(host_.mutex_);
    return created_ && command.deviceAddress() == address_;
}

bool IOUSBHostCIDeviceStateMachine::acceptsLocked(const IOUSBHostCIMessage& command) const
{
    if (command.type() == IOUSBHostCIMessageTypeDeviceCreate)
        return !created_;
    return created_;
}

void IOUSBHostCIDeviceStateMachine::answeredLocked(const IOUSBHostCIMessage& command, std::uint8_t status)
{
    if (command.type() == IOUSBHostCIMessageTypeDeviceCreate) {
        created_ = true;
        // takeAnswer runs this with the controller's mutex held.
        host_.mutex_.assertHeld();
        address_ = host_.outstanding_ ? host_.outstanding_->deviceAddress : 0;
    } else if (command.type() == IOUSBHostCIMessageTypeDeviceDestroy) {
        destroyed_ = true;
    }
}
