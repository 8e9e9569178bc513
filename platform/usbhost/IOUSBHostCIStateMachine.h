#pragma once

#include <cstdint>
#include <memory>

#include "IOUSBHostCIMessage.h"
#include "IOUSBHostError.h"

class SimulatedHostController;

// What every state machine of the framework offers: whether a command is
// acceptable in the machine's present state, and the answer to it. The
// answer goes to the system, which waits for exactly one per command.
//
// Thread-safe: the machine's state is guarded by its controller's mutex.
// The controller also takes that mutex as its own mutex_, which the analysis
// can't tie to host_.mutex_, so the state carries no QV_GUARDED_BY.
class IOUSBHostCIStateMachine {
public:
    virtual ~IOUSBHostCIStateMachine() = default;

    IOUSBHostCIStateMachine(const IOUSBHostCIStateMachine&) = delete;
    IOUSBHostCIStateMachine& operator=(const IOUSBHostCIStateMachine&) = delete;

    [[nodiscard]] bool inspectCommand(const IOUSBHostCIMessage& command, IOUSBHostError* error);
    [[nodiscard]] bool respondToCommand(
        const IOUSBHostCIMessage& command, std::uint8_t status, IOUSBHostError* error);

protected:
    // keepAlive holds the controller's side for machines that the driver
    // owns and may keep after the controller is gone; the controller's own
    // machines pass none.
    IOUSBHostCIStateMachine(
        SimulatedHostController& host, std::shared_ptr<SimulatedHostController> keepAlive);

    // Whether the command belongs to this machine at all (a port command to
    // its port, an endpoint command to its endpoint).
    [[nodiscard]] virtual bool addresses(const IOUSBHostCIMessage& command) const = 0;
    // Whether the present state accepts the command. Called with the
    // controller's mutex held.
    [[nodiscard]] virtual bool acceptsLocked(const IOUSBHostCIMessage& command) const = 0;
    // What a successful answer changes. Called with the controller's mutex
    // held.
    virtual void answeredLocked(const IOUSBHostCIMessage& command, std::uint8_t status) { }
    // Whether the machine itself has been destroyed (a device or an
    // endpoint); any use after that breaks a rule. Called with the
    // controller's mutex held.
    [[nodiscard]] virtual bool goneLocked() const { return false; }
    [[nodiscard]] virtual const char* kind() const = 0;
    // Whether the machine may answer any command with an error, for a
    // command whose own state machine could not be made (the controller's
    // machine does that).
    [[nodiscard]] virtual bool answersErrorsOfAnyCommand() const { return false; }

    // The answer with a device address, for the device state machine.
    [[nodiscard]] bool respond(const IOUSBHostCIMessage& command, std::uint8_t status,
        std::uint8_t deviceAddress, IOUSBHostError* error);
    // False, with the broken rule reported and the error filled, once the
    // controller is gone.
    [[nodiscard]] bool checkUsable(const char* operation, IOUSBHostError* error) const;

    SimulatedHostController& host_;

private:
    const std::shared_ptr<SimulatedHostController> keepAlive_;
};
