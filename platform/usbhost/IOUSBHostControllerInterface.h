#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "IOUSBHostCIMessage.h"
#include "IOUSBHostError.h"

class IOUSBHostCIControllerStateMachine;
class IOUSBHostCIPortStateMachine;
class SimulatedHostController;

// A user-space USB host controller as the system knows it: made from its
// capabilities, it receives the system's commands and doorbells through
// the handlers given at creation and answers them through its state
// machines. The system's side is the process-wide SimulatedUsbHost.
//
// The handlers run on threads of the controller: commands one at a time on
// one thread, doorbells on another. destroy() stops both and must not be
// called from either of them.
class IOUSBHostControllerInterface {
public:
    using CommandHandler
        = std::function<void(IOUSBHostControllerInterface& controller, const IOUSBHostCIMessage& command)>;
    using DoorbellHandler = std::function<void(
        IOUSBHostControllerInterface& controller, const std::uint32_t* doorbells, std::uint32_t count)>;
    // refCon, service, message type, message argument.
    using InterestHandler
        = std::function<void(void* refCon, std::uint32_t service, std::uint32_t messageType, void* argument)>;

    // The capabilities: a controller-capabilities message (type 0, the port
    // count in bits 16-19 of its control word) and one port-capabilities
    // message (type 1, its port number in bits 16-19) per port, in port
    // order, 16 bytes each.
    static constexpr std::uint32_t kPortCountShift = 16;

    // A new controller, attached to the system, which starts powering it at
    // once; null, with the error filled, when the capabilities do not
    // describe a controller or the creation fails. No dispatch queue is
    // used (queue must be null); the interrupt rate is not simulated.
    [[nodiscard]] static std::shared_ptr<IOUSBHostControllerInterface> initWithCapabilities(
        std::span<const std::uint8_t> capabilities, void* queue, std::uint32_t interruptRateHz,
        IOUSBHostError* error, CommandHandler commandHandler, DoorbellHandler doorbellHandler,
        InterestHandler interestHandler);

    ~IOUSBHostControllerInterface();

    IOUSBHostControllerInterface(const IOUSBHostControllerInterface&) = delete;
    IOUSBHostControllerInterface& operator=(const IOUSBHostControllerInterface&) = delete;
    IOUSBHostControllerInterface(IOUSBHostControllerInterface&&) = delete;
    IOUSBHostControllerInterface& operator=(IOUSBHostControllerInterface&&) = delete;

    // Removes the controller from the system; its devices go with it.
    void destroy();

    [[nodiscard]] IOUSBHostCIControllerStateMachine& controllerStateMachine();
    // The state machine of the port a port command names; null, with the
    // error filled, for a command that names no port of this controller.
    [[nodiscard]] IOUSBHostCIPortStateMachine* getPortStateMachineForCommand(
        const IOUSBHostCIMessage& command, IOUSBHostError* error);
    [[nodiscard]] IOUSBHostCIPortStateMachine* portStateMachine(std::uint8_t port);

    // The system's side of this controller, for tests and the client's own
    // use of the simulated devices.
    [[nodiscard]] SimulatedHostController& host() { return *host_; }
    [[nodiscard]] std::shared_ptr<SimulatedHostController> hostShared() { return host_; }

    // The controller's location id in the system's registry: unique per
    // controller created in this process, never 0. The ports of the
    // controller carry it in the high byte of theirs, and the system devices
    // of a used device name it, so a system device can be traced back to
    // its controller and port.
    [[nodiscard]] std::uint32_t locationId() const { return locationId_; }

    // Delivers an interest notification, as the system does when something
    // happens to the controller.
    void notifyInterest(std::uint32_t messageType, void* argument);

private:
    IOUSBHostControllerInterface(std::uint8_t portCount, CommandHandler commandHandler,
        DoorbellHandler doorbellHandler, InterestHandler interestHandler);

    const InterestHandler interestHandler_;
    const std::uint32_t locationId_;
    std::shared_ptr<SimulatedHostController> host_;
};
