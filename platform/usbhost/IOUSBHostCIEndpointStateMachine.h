#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>

#include "IOUSBHostCIPortStatus.h"
#include "IOUSBHostCIStateMachine.h"

class IOUSBHostControllerInterface;
struct SimulatedTransfer;

// The state machine of one endpoint of a device, with the queue of
// transfer messages the system has put on it. A doorbell makes a paused
// endpoint active; the controller then takes the message at the head of
// the queue, carries it out and completes it, which moves the endpoint on
// to the next message. A stall halts the endpoint until it is reset.
class IOUSBHostCIEndpointStateMachine : public IOUSBHostCIStateMachine {
public:
    // Made from an endpoint-create command, whose data1 points to the
    // endpoint's descriptor (or to a configuration descriptor, whose first
    // endpoint is meant); null, with the error filled, when the command is
    // not one or the creation fails.
    [[nodiscard]] static std::shared_ptr<IOUSBHostCIEndpointStateMachine> initWithInterface(
        IOUSBHostControllerInterface& controller, const IOUSBHostCIMessage& command, IOUSBHostError* error);

    IOUSBHostCIEndpointStateMachine(std::shared_ptr<SimulatedHostController> host,
        const IOUSBHostCIMessage& command, std::uint8_t endpointAddress);

    [[nodiscard]] std::uint8_t deviceAddress() const { return deviceAddress_; }
    [[nodiscard]] std::uint8_t endpointAddress() const { return endpointAddress_; }

    // The system has rung this endpoint's doorbell.
    [[nodiscard]] bool processDoorbell(std::uint32_t doorbell, IOUSBHostError* error);
    [[nodiscard]] IOUSBHostCIEndpointState endpointState() const;
    // The message at the head of the queue, if any.
    [[nodiscard]] std::optional<IOUSBHostCIMessage> currentTransferMessage() const;
    // Completes the message at the head of the queue, which must be the
    // one given: transfers complete in the order they were queued.
    [[nodiscard]] bool enqueueTransferCompletionForMessage(const IOUSBHostCIMessage& message,
        std::uint8_t status, std::uint32_t transferLength, IOUSBHostError* error);

    // The system's side. Queue the messages of one transfer, whole, so that
    // two transfers never interleave; end every queued transfer with the
    // status. Called with the controller's mutex held.
    void queueTransferLocked(
        std::span<const IOUSBHostCIMessage> messages, const std::shared_ptr<SimulatedTransfer>& transfer);
    void endTransfersLocked(std::uint8_t status);
    [[nodiscard]] bool hasQueuedLocked() const { return !queue_.empty(); }
    [[nodiscard]] bool activeForSystemLocked() const { return created_ && !destroyed_; }

protected:
    [[nodiscard]] bool addresses(const IOUSBHostCIMessage& command) const override;
    [[nodiscard]] bool acceptsLocked(const IOUSBHostCIMessage& command) const override;
    void answeredLocked(const IOUSBHostCIMessage& command, std::uint8_t status) override;
    [[nodiscard]] bool goneLocked() const override { return destroyed_; }
    [[nodiscard]] const char* kind() const override { return "endpoint"; }

private:
    struct Queued {
        IOUSBHostCIMessage message;
        std::shared_ptr<SimulatedTransfer> transfer;
    };

    const IOUSBHostCIMessage createCommand_;
    const std::uint8_t deviceAddress_;
    const std::uint8_t endpointAddress_;
    // Guarded by the controller's mutex.
    bool created_ = false;
    bool destroyed_ = false;
    IOUSBHostCIEndpointState state_ = IOUSBHostCIEndpointStateDisabled;
    std::deque<Queued> queue_;
};
