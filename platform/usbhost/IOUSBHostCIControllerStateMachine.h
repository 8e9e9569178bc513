#pragma once

#include "IOUSBHostCIStateMachine.h"

// The state machine of the controller itself: powered off, powered on,
// running, paused.
class IOUSBHostCIControllerStateMachine : public IOUSBHostCIStateMachine {
public:
    explicit IOUSBHostCIControllerStateMachine(SimulatedHostController& host);

    enum class State : std::uint8_t { Off, On, Running, Paused };

protected:
    [[nodiscard]] bool addresses(const IOUSBHostCIMessage& command) const override;
    [[nodiscard]] bool acceptsLocked(const IOUSBHostCIMessage& command) const override;
    void answeredLocked(const IOUSBHostCIMessage& command, std::uint8_t status) override;
    [[nodiscard]] const char* kind() const override { return "controller"; }
    [[nodiscard]] bool answersErrorsOfAnyCommand() const override { return true; }

private:
    State state_ = State::Off; // guarded by the controller's mutex
};
