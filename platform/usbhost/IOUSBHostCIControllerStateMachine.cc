#include "IOUSBHostCIControllerStateMachine.h"

#include "IOUSBHostCIMessageType.h"

IOUSBHostCIControllerStateMachine::IOUSBHostCIControllerStateMachine(SimulatedHostController& host)
    : IOUSBHostCIStateMachine(host, nullptr)
{
}

bool IOUSBHostCIControllerStateMachine::addresses(const IOUSBHostCIMessage& command) const
{
    return command.type() >= IOUSBHostCIMessageTypeControllerPowerOn
        && command.type() <= IOUSBHostCIMessageTypeControllerFrameNumber;
}

bool IOUSBHostCIControllerStateMachine::acceptsLocked(const IOUSBHostCIMessage& command) const
{
    switch (command.type()) {
    case IOUSBHostCIMessageTypeControllerPowerOn:
        return state_ == State::Off;
    case IOUSBHostCIMessageTypeControllerPowerOff:
        return state_ != State::Off;
    case IOUSBHostCIMessageTypeControllerStart:
        return state_ == State::On || state_ == State::Paused;
    case IOUSBHostCIMessageTypeControllerPause:
        return state_ == State::Running;
    default:
        return true;
    }
}

void IOUSBHostCIControllerStateMachine::answeredLocked(const IOUSBHostCIMessage& command, std::uint8_t status)
{
    switch (command.type()) {
    case IOUSBHostCIMessageTypeControllerPowerOn:
        state_ = State::On;
        break;
    case IOUSBHostCIMessageTypeControllerPowerOff:
        state_ = State::Off;
        break;
    case IOUSBHostCIMessageTypeControllerStart:
        state_ = State::Running;
        break;
    case IOUSBHostCIMessageTypeControllerPause:
        state_ = State::Paused;
        break;
    default:
        break;
    }
}
