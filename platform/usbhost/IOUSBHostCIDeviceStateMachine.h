#pragma once

#include <cstdint>
#include <memory>

#include "IOUSBHostCIStateMachine.h"

class IOUSBHostControllerInterface;

// The state machine of a device the system has asked the controller to
// create on a port. It lives from the device-create command, which its
// answer completes with the device's address, to the answered destroy.
class IOUSBHostCIDeviceStateMachine : public IOUSBHostCIStateMachine {
public:
    // Made from a device-create command; null, with the error filled, when
    // the command is not one or the creation fails.
    [[nodiscard]] static std::shared_ptr<IOUSBHostCIDeviceStateMachine> initWithInterface(
        IOUSBHostControllerInterface& controller, const IOUSBHostCIMessage& command, IOUSBHostError* error);

    using IOUSBHostCIStateMachine::respondToCommand;
    // The answer to the device-create command carries the device's address.
    [[nodiscard]] bool respondToCommand(const IOUSBHostCIMessage& command, std::uint8_t status,
        std::uint8_t deviceAddress, IOUSBHostError* error);

    [[nodiscard]] std::uint8_t deviceAddress() const;

    IOUSBHostCIDeviceStateMachine(
        std::shared_ptr<SimulatedHostController> host, const IOUSBHostCIMessage& command);

protected:
    [[nodiscard]] bool addresses(const IOUSBHostCIMessage& command) const override;
    [[nodiscard]] bool acceptsLocked(const IOUSBHostCIMessage& command) const override;
    void answeredLocked(const IOUSBHostCIMessage& command, std::uint8_t status) override;
    [[nodiscard]] bool goneLocked() const override { return destroyed_; }
    [[nodiscard]] const char* kind() const override { return "device"; }

private:
    const IOUSBHostCIMessage createCommand_;
    // Guarded by the controller's mutex.
    bool created_ = false;
    bool destroyed_ = false;
    std::uint8_t address_ = 0;
};
