/*
 * Holds the power, connection, link state and speed of one port and decides which port commands
 * they allow. The controller sets these values through the public methods, and the base class asks
 * addresses and acceptsLocked when a command is inspected. Public methods check usability first
 * and then lock the controller's mutex.
 */
#include "IOUSBHostCIPortStateMachine.h"

#include "IOUSBHostCIMessageType.h"
#include "MutexLock.h"
#include "SimulatedHostController.h"

// Passes no keepAlive, so the controller must outlive its ports.
IOUSBHostCIPortStateMachine::IOUSBHostCIPortStateMachine(SimulatedHostController& host, std::uint8_t port)
    : IOUSBHostCIStateMachine(host, nullptr)
    , port_(port)
{
}

void IOUSBHostCIPortStateMachine::setPowered(bool powered)
{
    if (!checkUsable("setPowered", nullptr))
        return;
    MutexLock lock(host_.mutex_);
    // Only this changes the power flag; answering a port power command does not, as this class has
    // no answeredLocked of its own.
    powered_ = powered;
}

bool IOUSBHostCIPortStateMachine::powered() const
{
    MutexLock lock(host_.mutex_);
    return powered_;
}

void IOUSBHostCIPortStateMachine::setConnected(bool connected)
{
    if (!checkUsable("setConnected", nullptr))
        return;
    {
        // The lock covers only the change and is released before the controller is told. Repeating
        // the present value returns early, so one attach is announced once.
        MutexLock lock(host_.mutex_);
        if (connected_ == connected)
            return;
        connected_ = connected;
    }
    host_.portConnectionChanged(port_, connected);
}

bool IOUSBHostCIPortStateMachine::connected() const
{
    MutexLock lock(host_.mutex_);
    return connected_;
}

bool IOUSBHostCIPortStateMachine::updateLinkState(
    std::uint8_t linkState, std::uint8_t speed, bool inhibitLinkStateChange, IOUSBHostError* error)
{
    if (!checkUsable("updateLinkState", error))
        return false;
    MutexLock lock(host_.mutex_);
    // Without power the call fails and the earlier link state and speed stay.
    if (!powered_)
        return IOUSBHostError::fail(
            error, kIOUSBHostErrorNotPermitted, "The port has no power", "updateLinkState");
    linkState_ = linkState;
    speed_ = speed;
    return true;
}

std::uint8_t IOUSBHostCIPortStateMachine::linkState() const
{
    MutexLock lock(host_.mutex_);
    return linkState_;
}

std::uint8_t IOUSBHostCIPortStateMachine::speed() const
{
    MutexLock lock(host_.mutex_);
    return speed_;
}

bool IOUSBHostCIPortStateMachine::addresses(const IOUSBHostCIMessage& command) const
{
    // Port types run without gaps from 0x18 to 0x1E.
    return command.type() >= IOUSBHostCIMessageTypePortPowerOn
        && command.type() <= IOUSBHostCIMessageTypePortStatus && command.portNumber() == port_;
}

bool IOUSBHostCIPortStateMachine::acceptsLocked(const IOUSBHostCIMessage& command) const
{
    switch (command.type()) {
    case IOUSBHostCIMessageTypePortPowerOn:
    case IOUSBHostCIMessageTypePortPowerOff:
        return true;
    case IOUSBHostCIMessageTypePortResume:
    case IOUSBHostCIMessageTypePortSuspend:
    case IOUSBHostCIMessageTypePortReset:
        return powered_ && connected_;
    // Disable and status need power but no connected device.
    default:
        return powered_;
    }
}
