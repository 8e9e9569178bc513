/*
 * Turns a byte array of capability messages into a running controller and ties it to the system's
 * side. The bytes are checked first; then the object and its SimulatedHostController are built,
 * attached to the process-wide SimulatedUsbHost, and started. To answer a command, a client looks
 * up the state machines, which the host object owns. Teardown stops the host before detaching the
 * controller.
 */
#include "IOUSBHostControllerInterface.h"

#include <atomic>
#include <cstring> // for std::memcpy
#include <string>

#include "IOUSBHostCIMessageType.h"
#include "IOUSBHostCIPortStateMachine.h"
#include "SimulatedHostController.h"
#include "SimulatedUsbHost.h"

namespace {

constexpr std::size_t kMessageSize = sizeof(IOUSBHostCIMessage);
constexpr std::uint32_t kMaxPorts = 15;

// Copies the bytes out because the span promises no alignment for a message. There is no bounds
// check: the caller must have checked the size.
IOUSBHostCIMessage messageAt(std::span<const std::uint8_t> bytes, std::size_t index)
{
    IOUSBHostCIMessage message;
    std::memcpy(&message, bytes.data() + index * kMessageSize, kMessageSize);
    return message;
}

// The port count the capabilities describe, or 0 when they describe no
// controller.
std::uint8_t portCountOf(std::span<const std::uint8_t> capabilities)
{
    if (capabilities.size() < kMessageSize || capabilities.size() % kMessageSize != 0)
        return 0;
    const IOUSBHostCIMessage controller = messageAt(capabilities, 0);
    if (controller.type() != IOUSBHostCIMessageTypeControllerCapabilities || !controller.valid())
        return 0;
    // A 2 in bits 16-19 means two ports, so exactly three messages must follow from the size. That
    // equality also keeps the loop below within the span.
    const std::uint32_t ports = (controller.control >> IOUSBHostControllerInterface::kPortCountShift) & 0xF;
    if (ports == 0 || ports > kMaxPorts || capabilities.size() / kMessageSize != ports + 1)
        return 0;
    // Message 0 is the controller's, so a port's number is also its index; a gap, duplicate or
    // swapped pair fails.
    for (std::uint32_t port = 1; port <= ports; ++port) {
        const IOUSBHostCIMessage message = messageAt(capabilities, port);
        if (message.type() != IOUSBHostCIMessageTypePortCapabilities || !message.valid()
            || ((message.control >> IOUSBHostControllerInterface::kPortCountShift) & 0xF) != port)
            return 0;
    }
    return static_cast<std::uint8_t>(ports);
}

// Location ids of the simulated controllers: 0x14 in the high byte, a
// running number in the next; the port number goes into the low bytes.
std::uint32_t nextLocationId()
{
    static std::atomic<std::uint32_t> next { 0 };
    // The running number stays within 1 to 255, so it can't spill into the high byte: the first
    // controller gets 0x14010000, the second 0x14020000.
    return 0x14000000u | ((next.fetch_add(1) % 0xFF + 1) << 16);
}

} // namespace

std::shared_ptr<IOUSBHostControllerInterface> IOUSBHostControllerInterface::initWithCapabilities(
    std::span<const std::uint8_t> capabilities, void* queue, std::uint32_t interruptRateHz,
    IOUSBHostError* error, CommandHandler commandHandler, DoorbellHandler doorbellHandler,
    InterestHandler interestHandler)
{
    const std::uint8_t ports = portCountOf(capabilities);
    if (ports == 0 || queue != nullptr || !commandHandler || !doorbellHandler) {
        IOUSBHostError::fail(error, kIOUSBHostErrorBadArgument, "Invalid controller capabilities",
            "The capabilities describe no controller, or a handler is missing");
        return nullptr;
    }
    if (const long code = SimulatedUsbHost::instance().takeControllerCreateFailure()) {
        IOUSBHostError::fail(error, code, "The controller could not be created", "Injected by a test");
        return nullptr;
    }
    // The constructor is private, which rules out std::make_shared.
    std::shared_ptr<IOUSBHostControllerInterface> controller(new IOUSBHostControllerInterface(
        ports, std::move(commandHandler), std::move(doorbellHandler), std::move(interestHandler)));
    if (error)
        *error = {};
    SimulatedUsbHost::instance().attach(controller);
    // Starting comes last: it launches the threads and queues the power-on, so handlers may run
    // before this function returns.
    controller->host_->start();
    return controller;
}

// The host keeps a plain reference to this object, so it must be stopped before this object goes,
// even if hostShared() was handed out.
IOUSBHostControllerInterface::IOUSBHostControllerInterface(std::uint8_t portCount,
    CommandHandler commandHandler, DoorbellHandler doorbellHandler, InterestHandler interestHandler)
    : interestHandler_(std::move(interestHandler))
    , locationId_(nextLocationId())
    , host_(std::make_shared<SimulatedHostController>(
          *this, portCount, std::move(commandHandler), std::move(doorbellHandler)))
{
}

IOUSBHostControllerInterface::~IOUSBHostControllerInterface()
{
    destroy();
}

void IOUSBHostControllerInterface::destroy()
{
    // A repeated call, as from the destructor after an explicit destroy(), returns early from
    // stop().
    host_->stop();
    SimulatedUsbHost::instance().detach(this);
}

IOUSBHostCIControllerStateMachine& IOUSBHostControllerInterface::controllerStateMachine()
{
    return *host_->controllerStateMachine_;
}

IOUSBHostCIPortStateMachine* IOUSBHostControllerInterface::getPortStateMachineForCommand(
    const IOUSBHostCIMessage& command, IOUSBHostError* error)
{
    // Relies on the port command types being numbered contiguously from PowerOn to Status.
    if (command.type() < IOUSBHostCIMessageTypePortPowerOn
        || command.type() > IOUSBHostCIMessageTypePortStatus) {
        IOUSBHostError::fail(error, kIOUSBHostErrorBadArgument, "Not a port command",
            IOUSBHostCIMessageTypeToString(command.type()));
        return nullptr;
    }
    IOUSBHostCIPortStateMachine* port = portStateMachine(command.portNumber());
    if (!port)
        IOUSBHostError::fail(error, kIOUSBHostErrorBadArgument, "No such port",
            "Port " + std::to_string(command.portNumber()));
    return port;
}

IOUSBHostCIPortStateMachine* IOUSBHostControllerInterface::portStateMachine(std::uint8_t port)
{
    // Ports count from 1, the vector from 0: with two ports, 1 and 2 give elements 0 and 1, while
    // 0 and 3 give null.
    if (port == 0 || port > host_->portCount())
        return nullptr;
    return host_->ports_[port - 1].get();
}

void IOUSBHostControllerInterface::notifyInterest(std::uint32_t messageType, void* argument)
{
    // Unlike the other two handlers this one may be empty; it runs on the caller's thread.
    if (interestHandler_)
        interestHandler_(nullptr, 0, messageType, argument);
}
