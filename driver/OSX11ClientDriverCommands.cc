// The controllers' commands: the controller and its ports, the devices the
// system creates and destroys on them, and the routing of endpoint
// commands. Called one at a time on each controller's command thread.

#include "LogFront.h"
#include "OSX11ClientDriver.h"

#include <wx/log.h>

#include "Bus.h"
#include "BusEventId.h"
#include "IOUSBHostCIControllerStateMachine.h"
#include "IOUSBHostCIDeviceStateMachine.h"
#include "IOUSBHostCIMessageStatus.h"
#include "IOUSBHostCIMessageType.h"
#include "IOUSBHostCIPortStateMachine.h"
#include "IOUSBHostCIPortStatus.h"
#include "IOUSBHostControllerInterface.h"
#include "Message.h"
#include "MessageBoxEvent.h"
#include "MessageLayout.h"
#include "MessageType.h"
#include "MutexLock.h"
#include "QualifiedAddressPayload.h"

namespace {

// Style given to the message box that handleDeviceCreate posts when the system could not enumerate
// a device.
constexpr int kStyleOkError = 516;
// Written by handlePortPowerOn and handleDeviceDestroy. Its missing speed is what frees a port,
// because the device bind takes the first port without a speed.
constexpr std::uint32_t kPortStatusPoweredEmpty = 0x50; // link state RxDetect, no speed

} // namespace

// Passing null takes the machine out of the record. The mutex is taken here, so the caller must
// not hold portTableMutex_; code that already holds it sets the field directly, as
// handleDeviceCreate and handleDeviceDestroy do.
void OSX11ClientDriver::setDeviceStateMachine(
    PortRecord& record, std::shared_ptr<IOUSBHostCIDeviceStateMachine> machine)
{
    MutexLock lock(portTableMutex_);
    record.deviceStateMachine = std::move(machine);
}

// Routes a command by its type. The controller index was bound into the handler when the
// controller was created, so it need not be looked up. Port and device commands are answered on
// this thread before the handler returns to the controller, and a port reset can hold the thread
// for seconds. Apart from the create, endpoint commands are queued.
void OSX11ClientDriver::commandHandler(
    std::uint8_t controller, IOUSBHostControllerInterface& interface, const IOUSBHostCIMessage& command)
{
    switch (command.type()) {
    case IOUSBHostCIMessageTypeControllerPowerOn:
        handleControllerCommand(interface, command, "Controller -> power on FAILED Error %ld , %s (%s)",
            "powerON !inspectCommand -> respondToCommand returned Error %ld , %s (%s)");
        break;
    case IOUSBHostCIMessageTypeControllerStart:
        handleControllerCommand(interface, command, "Controller -> start FAILED Error %ld , %s (%s)",
            "controller start !inspectCommand -> respondToCommand returned Error %ld , %s (%s)");
        break;
    case IOUSBHostCIMessageTypeControllerPause:
        handleControllerCommand(interface, command, "Controller -> pause FAILED Error %ld , %s (%s)",
            "controller pause !inspectCommand -> respondToCommand returned Error %ld , %s (%s)");
        break;
    case IOUSBHostCIMessageTypeControllerFrameNumber:
        handleControllerFrameNumber();
        break;
    case IOUSBHostCIMessageTypePortPowerOn:
        handlePortPowerOn(controller, interface, command);
        break;
    case IOUSBHostCIMessageTypePortPowerOff:
        handlePortPowerOff(controller, interface, command);
        break;
    // Resume and suspend share one handler because neither changes the port record nor sends
    // anything to the server; both are just inspected and answered.
    case IOUSBHostCIMessageTypePortResume:
    case IOUSBHostCIMessageTypePortSuspend:
        handlePortSuspend(controller, interface, command);
        break;
    case IOUSBHostCIMessageTypePortReset:
        handlePortReset(controller, interface, command);
        break;
    case IOUSBHostCIMessageTypePortDisable:
        handlePortDisable(controller, interface, command);
        break;
    case IOUSBHostCIMessageTypePortStatus:
        handlePortStatus(controller, interface, command);
        break;
    case IOUSBHostCIMessageTypeDeviceCreate:
        handleDeviceCreate(controller, interface, command);
        break;
    case IOUSBHostCIMessageTypeDeviceDestroy:
        handleDeviceDestroy(controller, interface, command);
        break;
    case IOUSBHostCIMessageTypeEndpointCreate:
        handleEndpointCreate(controller, interface, command);
        break;
    // These go to the endpoint's worker, which serves them in order with the endpoint's doorbells.
    // Answered here instead, a pause or destroy could overtake a transfer that was queued before
    // it.
    case IOUSBHostCIMessageTypeEndpointDestroy:
    case IOUSBHostCIMessageTypeEndpointPause:
    case IOUSBHostCIMessageTypeEndpointUpdate:
    case IOUSBHostCIMessageTypeEndpointReset:
    case IOUSBHostCIMessageTypeEndpointSetNextTransfer:
        queueEndpointCommand(controller, interface, command);
        break;
    default:
        QV_LOG_INFO("Unhandled control request %s", IOUSBHostCIMessageTypeToString(command.type()));
        break;
    }
}

// Used where portRecord finds no entry, so there is no port or device machine to turn to. The
// controller's own state machine gives the answer instead. The name in what goes into both log
// lines to tell the refusing handlers apart.
void OSX11ClientDriver::refuseOutOfRange(IOUSBHostControllerInterface& interface,
    const IOUSBHostCIMessage& command, std::uint8_t controller, const char* what)
{
    // The tables hold ports 1 to 15 and endpoints 0 to 15; anything else
    // can only be a malformed command, which gets the error answer.
    QV_LOG_ERROR("%s for hc %d names port %u endpoint 0x%02x, outside the virtual ports; refused", what,
        static_cast<int>(controller), static_cast<unsigned>(command.deviceAddress()),
        static_cast<unsigned>(command.endpointAddress()));
    IOUSBHostError error;
    if (!interface.controllerStateMachine().respondToCommand(command, IOUSBHostCIMessageStatusError, &error))
        QV_LOG_INFO("%s refusal returned Error %ld , %s (%s)", what, error.code, error.localizedDescription,
            error.localizedFailureReason);
}

// Serves controller power on, start and pause, which differ only in their log texts. The machine
// inspects the command first, and its verdict decides between the success and the error answer.
// Each text is used as a format with the error's code, description and failure reason, so it must
// hold %ld, %s and %s in that order.
void OSX11ClientDriver::handleControllerCommand(IOUSBHostControllerInterface& interface,
    const IOUSBHostCIMessage& command, const char* acceptedFailure, const char* refusedFailure)
{
    IOUSBHostCIControllerStateMachine& machine = interface.controllerStateMachine();
    IOUSBHostError error;
    if (machine.inspectCommand(command, &error)) {
        if (!machine.respondToCommand(command, IOUSBHostCIMessageStatusSuccess, &error))
            QV_LOG_INFO(
                acceptedFailure, error.code, error.localizedDescription, error.localizedFailureReason);
    } else if (!machine.respondToCommand(command, IOUSBHostCIMessageStatusError, &error)) {
        QV_LOG_INFO(refusedFailure, error.code, error.localizedDescription, error.localizedFailureReason);
    }
}

void OSX11ClientDriver::handleControllerFrameNumber()
{
    QV_LOG_ERROR("%s !!", "handleControllerFrameNumber");
}

// Looks up the port's machine, keeps it in the record, switches the port on and answers. Where a
// device was bound before the port had power, it is reported as connected last, after the success
// answer went through.
void OSX11ClientDriver::handlePortPowerOn(
    std::uint8_t controller, IOUSBHostControllerInterface& interface, const IOUSBHostCIMessage& command)
{
    PortRecord* record = portRecord(controller, command.portNumber());
    if (!record) {
        refuseOutOfRange(interface, command, controller, "handlePortPowerOn");
        return;
    }
    // Held from the lookup to the last call on the machine, so that another thread taking this
    // mutex finds the port either before or after the whole power-on. Calling the machine
    // meanwhile keeps the lock order, which puts this mutex before the controllers' own locks.
    MutexLock lock(portTableMutex_);
    IOUSBHostError error;
    // The raw pointer stays in the record for handleDeviceDestroy, which uses it to empty the
    // link, and destroyControllers clears it. A failed lookup stores null here, so whoever reads
    // the field must test it.
    record->portStateMachine = interface.getPortStateMachineForCommand(command, &error);
    IOUSBHostCIPortStateMachine* machine = record->portStateMachine;
    if (!machine) {
        QV_LOG_INFO("Error %ld getting the hc %d port %d (ON) state machine, %s (%s)", error.code,
            static_cast<int>(controller), static_cast<int>(command.portNumber()), error.localizedDescription,
            error.localizedFailureReason);
        return;
    }
    if (machine->inspectCommand(command, &error)) {
        // A device the server bound before the port had power (the driver
        // is made on the first use, so its first bind can come early) keeps
        // its speed and is reported once the port has power; otherwise it
        // would wait on a port that looks free.
        const bool boundEarly = record->speed() != 0 && !machine->connected();
        // With speed 0 nothing is bound, so the word becomes 0x50. With speed 3 and a machine not
        // yet connected, boundEarly is true and the word is kept, since overwriting it would lose
        // the device's speed and make the port look free. If the machine is already connected,
        // boundEarly is false and the word is overwritten.
        if (!boundEarly)
            record->portStatus = kPortStatusPoweredEmpty;
        // Set before the answer, so that the machine already counts as powered when the system
        // hears of the success.
        machine->setPowered(true);
        // An early device is connected only if this answer went through. Reported sooner, it would
        // appear on a port whose power-on the system still waits for.
        if (!machine->respondToCommand(command, IOUSBHostCIMessageStatusSuccess, &error))
            QV_LOG_INFO("%s hc %d port %d respondToCommand returned error %ld, %s (%s)", "handlePortPowerOn",
                static_cast<int>(controller), static_cast<int>(command.portNumber()), error.code,
                error.localizedDescription, error.localizedFailureReason);
        else if (boundEarly)
            machine->setConnected(true);
    } else if (!machine->respondToCommand(command, IOUSBHostCIMessageStatusError, &error)) {
        QV_LOG_INFO("%s hc %d port %d !inspectCommand -> respondToCommand returned error %ld, %s (%s)",
            "handlePortPowerOn", static_cast<int>(controller), static_cast<int>(command.portNumber()),
            error.code, error.localizedDescription, error.localizedFailureReason);
    }
}

// Works on the port's machine alone. The record keeps its status word and its device's numbers, so
// a bound device still has its speed when the port is powered on again, and handlePortPowerOn can
// then take it for one bound early. The port number is checked by the interface's lookup, not
// against the port table.
void OSX11ClientDriver::handlePortPowerOff(
    std::uint8_t controller, IOUSBHostControllerInterface& interface, const IOUSBHostCIMessage& command)
{
    IOUSBHostError error;
    IOUSBHostCIPortStateMachine* machine = interface.getPortStateMachineForCommand(command, &error);
    if (!machine) {
        QV_LOG_INFO("Error %ld getting the port %d (OFF) state machine, %s (%s)", error.code,
            static_cast<int>(command.portNumber()), error.localizedDescription, error.localizedFailureReason);
        return;
    }
    const int port = command.portNumber();
    if (machine->inspectCommand(command, &error)) {
        // No record field is touched, but the mutex makes the power change and its answer one step
        // for every thread that takes it.
        MutexLock lock(portTableMutex_);
        machine->setPowered(false);
        if (!machine->respondToCommand(command, IOUSBHostCIMessageStatusSuccess, &error))
            QV_LOG_INFO("hc %d Port %d -> OFF FAILED respondToCommand returned Error %ld , %s (%s)",
                static_cast<int>(controller), port, error.code, error.localizedDescription,
                error.localizedFailureReason);
    } else if (!machine->respondToCommand(command, IOUSBHostCIMessageStatusError, &error)) {
        QV_LOG_INFO("hc %d Port %d -> OFF !inspectCommand -> respondToCommand returned Error %ld , %s (%s)",
            static_cast<int>(controller), port, error.code, error.localizedDescription,
            error.localizedFailureReason);
    }
}

// Serves resume as well as suspend, so the log texts say suspend for both. The remote device is
// not told, and the record's link state stays as it was.
void OSX11ClientDriver::handlePortSuspend(
    std::uint8_t controller, IOUSBHostControllerInterface& interface, const IOUSBHostCIMessage& command)
{
    IOUSBHostError error;
    IOUSBHostCIPortStateMachine* machine = interface.getPortStateMachineForCommand(command, &error);
    const int port = command.portNumber();
    if (!machine) {
        QV_LOG_INFO("Error %ld getting the hc %d port %d (SUSPEND state machine, %s (%s)", error.code,
            static_cast<int>(controller), port, error.localizedDescription, error.localizedFailureReason);
        return;
    }
    if (machine->inspectCommand(command, &error)) {
        if (!machine->respondToCommand(command, IOUSBHostCIMessageStatusSuccess, &error))
            QV_LOG_INFO("hc %d Port %d -> SUSPEND FAILED respondToCommand returned Error %ld , %s (%s)",
                static_cast<int>(controller), port, error.code, error.localizedDescription,
                error.localizedFailureReason);
    } else if (!machine->respondToCommand(command, IOUSBHostCIMessageStatusError, &error)) {
        QV_LOG_INFO("Port suspend !inspectCommand -> respondToCommand returned Error %ld , %s (%s)",
            error.code, error.localizedDescription, error.localizedFailureReason);
    }
}

// Answers the system without telling the server or changing the record. The port therefore keeps
// its speed and stays taken for the device bind, and a later status command reports the record's
// link state and speed again.
void OSX11ClientDriver::handlePortDisable(
    std::uint8_t controller, IOUSBHostControllerInterface& interface, const IOUSBHostCIMessage& command)
{
    IOUSBHostError error;
    IOUSBHostCIPortStateMachine* machine = interface.getPortStateMachineForCommand(command, &error);
    const int port = command.portNumber();
    if (!machine) {
        QV_LOG_INFO("Error %ld getting the hc %d port %d (DISABLE) state machine, %s (%s)", error.code,
            static_cast<int>(controller), port, error.localizedDescription, error.localizedFailureReason);
        return;
    }
    if (machine->inspectCommand(command, &error)) {
        if (!machine->respondToCommand(command, IOUSBHostCIMessageStatusSuccess, &error))
            QV_LOG_INFO("hc %d Port %d -> DISABLE FAILED respondToCommand returned Error %ld , %s (%s)",
                static_cast<int>(controller), port, error.code, error.localizedDescription,
                error.localizedFailureReason);
    } else if (!machine->respondToCommand(command, IOUSBHostCIMessageStatusError, &error)) {
        QV_LOG_INFO("Port disable !inspectCommand -> respondToCommand returned Error %ld , %s (%s)",
            error.code, error.localizedDescription, error.localizedFailureReason);
    }
}

// Has the server reset the remote device, then passes the port's link state and speed to the
// machine and answers. This thread waits for the server, so further commands of this controller
// wait too, while the other controllers go on. A missing or failed reply is only logged and does
// not by itself turn the answer into an error.
void OSX11ClientDriver::handlePortReset(
    std::uint8_t controller, IOUSBHostControllerInterface& interface, const IOUSBHostCIMessage& command)
{
    const std::uint8_t port = command.portNumber();
    PortRecord* record = portRecord(controller, port);
    if (!record) {
        refuseOutOfRange(interface, command, controller, "handlePortReset");
        return;
    }
    IOUSBHostError error;
    IOUSBHostCIPortStateMachine* machine = interface.getPortStateMachineForCommand(command, &error);
    if (!machine) {
        QV_LOG_INFO("Error %ld getting the hc %d port %d (RESET) state machine, %s (%s)", error.code,
            static_cast<int>(controller), static_cast<int>(port), error.localizedDescription,
            error.localizedFailureReason);
        return;
    }
    // A command the machine refuses is answered at once, before anything is sent, so the remote
    // device is not reset for it.
    if (!machine->inspectCommand(command, &error)) {
        if (!machine->respondToCommand(command, IOUSBHostCIMessageStatusError, &error))
            QV_LOG_INFO("Port %d -> RESET !inspectCommand -> respondToCommand returned Error %ld , %s (%s)",
                static_cast<int>(port), error.code, error.localizedDescription, error.localizedFailureReason);
        return;
    }
    // Copied under the mutex, which is released again before the request goes out. Held through
    // the wait, it would block binds and every other user of the port table for as long as the
    // server takes.
    const auto [connectionId, deviceAddress] = boundDeviceOn(*record);
    if (auto request = Message::create(MSG_PORT_RESET, 0)) {
        request->setDeviceAddress(deviceAddress);
        // The time-out counts request seconds: 7 of 1000 ms each give the server 7 seconds, unless
        // a test has shortened the second. After that the reply is null.
        if (auto reply
            = submitDriverRequest(std::move(request), connectionId, kPortResetTimeout, controller, port, 0)) {
            // A reply that yields no status counts as -1, so it is logged as a failed reset with
            // error -1 and not mistaken for success.
            const std::int32_t status
                = reply->read<std::int32_t>(MessageLayout::StatusReply::kStatus).value_or(-1);
            if (status != 0)
                QV_LOG_INFO("Warning: hc %d Port %u failed to reset (error %d)", static_cast<int>(controller),
                    static_cast<unsigned>(port), static_cast<int>(status));
        } else {
            QV_LOG_INFO("Warning: Port %d reset did not complete in time.", static_cast<int>(port));
        }
    }
    // Read after the wait, not before it, because the device on the port may have changed in those
    // seconds. The copies let the machine be updated without the mutex.
    std::uint8_t linkState = 0;
    std::uint8_t speed = 0;
    {
        MutexLock lock(portTableMutex_);
        linkState = record->linkState();
        speed = record->speed();
    }
    // Done before the answer, so that the machine already holds the link state and speed when the
    // system learns that the reset is over.
    if (!machine->updateLinkState(linkState, speed, false, &error)) {
        QV_LOG_INFO("Port RESET update link state returned Error %ld , %s (%s)", error.code,
            error.localizedDescription, error.localizedFailureReason);
        return;
    }
    if (!machine->respondToCommand(command, IOUSBHostCIMessageStatusSuccess, &error))
        QV_LOG_INFO("hc %d Port %d -> RESET FAILED respondToCommand returned Error %ld , %s (%s)",
            static_cast<int>(controller), static_cast<int>(port), error.code, error.localizedDescription,
            error.localizedFailureReason);
}

// Brings the port's machine up to date from the record and then answers. The record is the source
// here: the link state and speed that a bind or a device destroy left in it reach the system this
// way, without a request to the server.
void OSX11ClientDriver::handlePortStatus(
    std::uint8_t controller, IOUSBHostControllerInterface& interface, const IOUSBHostCIMessage& command)
{
    const std::uint8_t port = command.portNumber();
    PortRecord* record = portRecord(controller, port);
    if (!record) {
        refuseOutOfRange(interface, command, controller, "handlePortStatus");
        return;
    }
    IOUSBHostError error;
    IOUSBHostCIPortStateMachine* machine = interface.getPortStateMachineForCommand(command, &error);
    if (!machine) {
        QV_LOG_INFO("Error %ld getting the hc %d port %d (STATUS) state machine, %s (%s)", error.code,
            static_cast<int>(controller), static_cast<int>(port), error.localizedDescription,
            error.localizedFailureReason);
        return;
    }
    if (!machine->inspectCommand(command, &error)) {
        if (!machine->respondToCommand(command, IOUSBHostCIMessageStatusError, &error))
            QV_LOG_INFO("Port status !inspectCommand -> respondToCommand returned Error %ld , %s (%s)",
                error.code, error.localizedDescription, error.localizedFailureReason);
        return;
    }
    // Both are copied under one lock, so that a change in between cannot pair the link state of
    // one device with the speed of another.
    std::uint8_t linkState = 0;
    std::uint8_t speed = 0;
    {
        MutexLock lock(portTableMutex_);
        linkState = record->linkState();
        speed = record->speed();
    }
    // Starts as success and becomes an error when the machine rejects the link state, so that one
    // call below answers the command in both cases.
    std::uint8_t status = IOUSBHostCIMessageStatusSuccess;
    if (!machine->updateLinkState(linkState, speed, false, &error)) {
        QV_LOG_INFO("Port STATUS update link state returned Error %ld , %s (%s)", error.code,
            error.localizedDescription, error.localizedFailureReason);
        status = IOUSBHostCIMessageStatusError;
    }
    if (!machine->respondToCommand(command, status, &error))
        QV_LOG_INFO("hc %d Port %d -> STATUS FAILED respondToCommand returned Error %ld , %s (%s)",
            static_cast<int>(controller), static_cast<int>(port), error.code, error.localizedDescription,
            error.localizedFailureReason);
}

// On a port without a device machine, makes one, stores it, answers with the port number as the
// device's address and has that address recorded. On a port that still has one, the enumeration
// has failed: the command gets an error, the device is given up and the user is told.
void OSX11ClientDriver::handleDeviceCreate(
    std::uint8_t controller, IOUSBHostControllerInterface& interface, const IOUSBHostCIMessage& command)
{
    const std::uint8_t port = command.portNumber();
    PortRecord* record = portRecord(controller, port);
    if (!record) {
        refuseOutOfRange(interface, command, controller, "handleDeviceCreate");
        return;
    }
    IOUSBHostError error;
    // handleDeviceDestroy and a failed answer further down both clear this pointer, so a create
    // that follows an orderly destroy does not come in here.
    if (record->deviceStateMachine) {
        // The system creates a device a second time only when it could not
        // enumerate the first: the use of the remote device ends here.
        auto replacement = IOUSBHostCIDeviceStateMachine::initWithInterface(interface, command, &error);
        // Stored even when null, which drops the old machine and lets the next create on this port
        // start afresh. A replacement that was made stays in the record although its command gets
        // an error, so another create without a destroy ends up here again.
        setDeviceStateMachine(*record, replacement);
        if (replacement) {
            if (!replacement->respondToCommand(command, IOUSBHostCIMessageStatusError, port, &error))
                QV_LOG_INFO("DeviceCreate respondToCommand error %ld , %s (%s)", error.code,
                    error.localizedDescription, error.localizedFailureReason);
        } else {
            // Without a machine the command is still owed its answer.
            (void)interface.controllerStateMachine().respondToCommand(
                command, IOUSBHostCIMessageStatusError, &error);
        }
        // Takes the mutex and releases it again, so that neither of the posts below runs with it
        // held.
        const auto [connectionId, deviceAddress] = boundDeviceOn(*record);
        // The payload takes the address first and the connection second, the reverse of
        // BoundDevice. Both are needed because the same address can occur on several connections.
        Bus::post(BUS_PERFORM_STOP_USING_DEVICE, QualifiedAddressPayload(deviceAddress, connectionId));
        const wxString text = wxString::Format("Unable to enumerate device at address %u", deviceAddress);
        QV_LOG_INFO("%s", text);
        Bus::post(BUS_DISPLAY_COALESCABLE_MESSAGE_BOX, MessageBoxEvent(text, kStyleOkError));
        return;
    }
    auto device = IOUSBHostCIDeviceStateMachine::initWithInterface(interface, command, &error);
    if (!device) {
        QV_LOG_INFO("DeviceCreate (hci %u port %u) Error %ld , %s (%s)", static_cast<unsigned>(controller),
            static_cast<unsigned>(port), error.code, error.localizedDescription,
            error.localizedFailureReason);
        return;
    }
    // Stored before the answer: once the system has its answer, the port
    // holds the device for whoever looks.
    std::uint16_t connectionId = 0;
    std::uint32_t deviceAddress = 0;
    {
        // The machine is stored and the numbers are copied under one lock, so the address recorded
        // below belongs to the device that was on the port when its machine went in.
        MutexLock lock(portTableMutex_);
        record->deviceStateMachine = device;
        connectionId = record->connectionId;
        deviceAddress = record->deviceAddress;
    }
    // The port number is given as the device's address. A device on port 4 thus gets address 4 on
    // any controller, so the address names a device only together with its controller.
    // handleDeviceDestroy and beforeDeviceUnbind rely on this to find the port.
    if (!device->respondToCommand(command, IOUSBHostCIMessageStatusSuccess, port, &error)) {
        // The machine must not stay behind after a failed answer: the next create would take it
        // for a device that could not be enumerated and end the use of the remote device.
        setDeviceStateMachine(*record, nullptr);
        QV_LOG_INFO("DeviceCreate respondToCommand error %ld , %s (%s)", error.code,
            error.localizedDescription, error.localizedFailureReason);
        return;
    }
    // The address the system now uses goes through the message table, which
    // records it for a mass-storage device and sends nothing to the server.
    auto notice = Message::create(MSG_SET_DEVICE_ADDRESS, MessageLayout::SetDeviceAddress::kPayloadLength);
    if (!notice)
        return;
    // The header carries the server's address and the payload the system's. For remote address 9
    // on port 4, storeDeviceParameter looks up the entry for 9 on this connection and stores 4,
    // and beforeDeviceUnbind later unmounts the disks of the device on port 4.
    notice->setDeviceAddress(deviceAddress);
    (void)notice->write<std::int32_t>(MessageLayout::SetDeviceAddress::kAddress, port);
    // Called with no lock held, because storeDeviceParameter takes massStorageMutex_, which must
    // not be held together with portTableMutex_.
    handleDriverRxMsg(std::move(notice), connectionId);
}

// Undoes handleDeviceCreate: the device's machine answers, the record lets go of it and the port
// becomes free for the next bind. The remote device's connection and address stay in the record,
// so a reader must check the speed before it trusts them.
void OSX11ClientDriver::handleDeviceDestroy(
    std::uint8_t controller, IOUSBHostControllerInterface& interface, const IOUSBHostCIMessage& command)
{
    // The command names a device, not a port. Its address serves as the port number because
    // handleDeviceCreate gave the device that number: address 4 is port 4.
    const std::uint8_t port = command.deviceAddress();
    PortRecord* record = portRecord(controller, port);
    if (!record) {
        refuseOutOfRange(interface, command, controller, "handleDeviceDestroy");
        return;
    }
    std::shared_ptr<IOUSBHostCIDeviceStateMachine> device;
    {
        // The copied share keeps the machine alive through its answer and past the reset of the
        // record below, so the record's share is not the last one and the machine is not destroyed
        // under the mutex.
        MutexLock lock(portTableMutex_);
        device = record->deviceStateMachine;
    }
    IOUSBHostError error;
    if (!device) {
        // No machine of ours can answer it; the controller's refuses it.
        QV_LOG_ERROR("DeviceDestroy hc %d port %u has no device; refused", static_cast<int>(controller),
            static_cast<unsigned>(port));
        if (!interface.controllerStateMachine().respondToCommand(
                command, IOUSBHostCIMessageStatusError, &error))
            QV_LOG_INFO("DeviceDestroy !inspectCommand ->respondToCommand. Error %ld, %s (%s)", error.code,
                error.localizedDescription, error.localizedFailureReason);
        return;
    }
    IOUSBHostCIDeviceStateMachine& machine = *device;
    // A refused destroy leaves the record alone, so the port still holds its device.
    if (!machine.inspectCommand(command, &error)) {
        if (!machine.respondToCommand(command, IOUSBHostCIMessageStatusError, &error))
            QV_LOG_INFO("DeviceDestroy !inspectCommand ->respondToCommand. Error %ld, %s (%s)", error.code,
                error.localizedDescription, error.localizedFailureReason);
        return;
    }
    IOUSBHostCIPortStateMachine* portMachine = nullptr;
    {
        // The answer and the freeing of the port are one step for the
        // device bind, which takes the first port without a speed under
        // this mutex. Freed only after the answer, the port could still
        // look taken to a bind that the system's next use brought about
        // once it heard the device was gone, and on a busy machine the
        // device then came up on the next port instead.
        MutexLock lock(portTableMutex_);
        // If the answer fails, the record stays unchanged and the port stays taken. The mutex is
        // released first so that logging does not hold up a bind.
        if (!machine.respondToCommand(command, IOUSBHostCIMessageStatusSuccess, &error)) {
            lock.unlock();
            QV_LOG_INFO("deviceDestroy (hci %d port %u) respondToCommand returned Error %ld , %s (%s)",
                static_cast<int>(controller), static_cast<unsigned>(port), error.code,
                error.localizedDescription, error.localizedFailureReason);
            return;
        }
        // With the machine gone, the next create takes the path of a first device. The status word
        // set next makes speed() return 0, which frees the port and makes
        // boundDeviceOfSystemDevice ignore the old numbers.
        record->deviceStateMachine.reset();
        record->portStatus = kPortStatusPoweredEmpty;
        portMachine = record->portStateMachine;
    }
    // Gives the port's machine the same empty state that the record now has. The pointer is null
    // when no power-on has stored a machine for this port. The command is already answered, so a
    // failure here can only be logged.
    if (portMachine
        && !portMachine->updateLinkState(
            IOUSBHostCILinkStateRxDetect, IOUSBHostCIDeviceSpeedNone, false, &error))
        QV_LOG_INFO("Failed to reset link state on hc %d port %d device destroy, Error %ld , %s (%s)",
            static_cast<int>(controller), static_cast<int>(port), error.code, error.localizedDescription,
            error.localizedFailureReason);
}
