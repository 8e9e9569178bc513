/*
 * Carries out the command protocol shared by the framework's state machines: inspect a command,
 * then answer it. Derived classes supply the decisions through addresses, acceptsLocked,
 * answeredLocked and goneLocked, while this code does the locking, the error filling and the
 * reporting of broken rules. An answer goes through the controller's takeAnswer, which ties the
 * machine's change of state to the system receiving it.
 */
#include "IOUSBHostCIStateMachine.h"

#include <string>

#include "IOUSBHostCIMessageStatus.h"
#include "IOUSBHostCIMessageType.h"
#include "MutexLock.h"
#include "SimulatedHostController.h"
#include "SimulatedUsbHost.h"

IOUSBHostCIStateMachine::IOUSBHostCIStateMachine(
    SimulatedHostController& host, std::shared_ptr<SimulatedHostController> keepAlive)
    : host_(host)
    , keepAlive_(std::move(keepAlive))
{
}

// Takes the mutex itself, so callers run it before they lock. The inner scope releases the mutex
// before anything is reported.
bool IOUSBHostCIStateMachine::checkUsable(const char* operation, IOUSBHostError* error) const
{
    bool gone = false;
    {
        MutexLock lock(host_.mutex_);
        gone = goneLocked();
    }
    if (gone) {
        SimulatedUsbHost::instance().reportViolation(
            std::string(operation) + " on a " + kind() + " state machine after its destroy");
        return IOUSBHostError::fail(
            error, kIOUSBHostErrorOffline, "The state machine is gone", "It has been destroyed");
    }
    if (!host_.stopped())
        return true;
    SimulatedUsbHost::instance().reportViolation(
        std::string(operation) + " on a " + kind() + " state machine of a destroyed controller");
    return IOUSBHostError::fail(
        error, kIOUSBHostErrorOffline, "The controller is gone", "It has been destroyed");
}

bool IOUSBHostCIStateMachine::inspectCommand(const IOUSBHostCIMessage& command, IOUSBHostError* error)
{
    if (!checkUsable("inspectCommand", error))
        return false;
    if (!addresses(command))
        return IOUSBHostError::fail(error, kIOUSBHostErrorBadArgument, "Not this state machine's command",
            IOUSBHostCIMessageTypeToString(command.type()));
    // Comes after the address check, so a refusal set up by a test is not asked about for another
    // machine's command.
    if (SimulatedUsbHost::instance().takeCommandRefusal(command.type()))
        return IOUSBHostError::fail(error, kIOUSBHostErrorNotPermitted, "Refused", "Injected by a test");
    MutexLock lock(host_.mutex_);
    if (!acceptsLocked(command))
        return IOUSBHostError::fail(error, kIOUSBHostErrorNotPermitted, "Not permitted in the present state",
            IOUSBHostCIMessageTypeToString(command.type()));
    return true;
}

bool IOUSBHostCIStateMachine::respondToCommand(
    const IOUSBHostCIMessage& command, std::uint8_t status, IOUSBHostError* error)
{
    // Device address 0 here; a machine that has an address to give calls respond directly.
    return respond(command, status, 0, error);
}

bool IOUSBHostCIStateMachine::respond(
    const IOUSBHostCIMessage& command, std::uint8_t status, std::uint8_t deviceAddress, IOUSBHostError* error)
{
    if (!checkUsable("respondToCommand", error))
        return false;
    // An unusual status is reported but still delivered. Status 5, for example, reaches the
    // system, yet the machine's state stays unchanged because only success runs answeredLocked.
    if (status != IOUSBHostCIMessageStatusSuccess && status != IOUSBHostCIMessageStatusError) {
        SimulatedUsbHost::instance().reportViolation(
            std::string(IOUSBHostCIMessageTypeToString(command.type())) + " answered with status "
            + std::to_string(status) + ", neither success nor error");
    }
    // The one exception to ownership is an error answer from a machine that may answer for others;
    // a success must come from the machine addressed.
    if (!addresses(command) && !(answersErrorsOfAnyCommand() && status == IOUSBHostCIMessageStatusError)) {
        SimulatedUsbHost::instance().reportViolation(
            std::string(IOUSBHostCIMessageTypeToString(command.type()))
            + " answered by the wrong state machine (" + kind() + ")");
        return IOUSBHostError::fail(error, kIOUSBHostErrorBadArgument, "Not this state machine's command",
            IOUSBHostCIMessageTypeToString(command.type()));
    }
    // The machine changes together with the system hearing the answer, so
    // that the next command finds the new state.
    const bool taken = host_.takeAnswer(command, status, deviceAddress, [&] {
        if (status == IOUSBHostCIMessageStatusSuccess)
            answeredLocked(command, status);
    });
    // Reached when no such command is waiting, for example on a second answer to the same one.
    if (!taken)
        return IOUSBHostError::fail(error, kIOUSBHostErrorNotPermitted, "No such command is waiting",
            IOUSBHostCIMessageTypeToString(command.type()));
    // Runs a step set for this command type only after the answer was taken, with no lock held by
    // this function.
    if (const auto step = SimulatedUsbHost::instance().takeAfterAnswerStep(command.type()))
        step();
    return true;
}
