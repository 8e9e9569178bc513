#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef> // for std::size_t
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

#include "ClientDriver.h"
#include "IOUSBHostCIMessage.h"
#include "IOUSBHostError.h"
#include "PortRecord.h"
#include "TransferInFlight.h"

class IOUSBHostCIDeviceStateMachine;
class IOUSBHostCIEndpointStateMachine;
class IOUSBHostControllerInterface;
struct PendingRequest;

// The client driver on the system's user-space USB host controllers: three
// virtual controllers of fifteen ports each. A remote device that a server
// binds to this client is connected to a free port; the system then
// enumerates it through the controller's commands, and every transfer it
// puts on an endpoint is carried to the server as one driver message and
// completed with the reply.
//
// Threads: the main thread creates and shuts down; the driver thread takes
// the driver queue (binds, unbinds, replies); each controller calls its
// command and doorbell handlers on threads of its own; every created
// endpoint has a worker that serves its doorbells and commands in order and
// waits for the server's answers to control transfers and commands. A bulk
// or interrupt doorbell that finds its endpoint idle is served on the
// thread that rang it, and a bulk or interrupt transfer waits on no thread:
// the thread that reads its reply completes it.
//
// lock order: devicePortsMutex, then massStorageMutex_ (released again) or
// portTableMutex_; a pending request's mutex before an endpoint's queue
// mutex. massStorageMutex_ and portTableMutex_ are never held together, and
// pendingRequestsMutex_ is held only around the table itself.
class OSX11ClientDriver : public ClientDriver {
public:
    static constexpr std::size_t kControllerCount = 3;
    static constexpr std::uint8_t kPortsPerController = 15;
    static constexpr std::uint32_t kVirtualPortCount = kControllerCount * kPortsPerController;
    static constexpr std::size_t kCapabilitiesSize = 256;

    // Time-outs of the driver requests, in seconds.
    static constexpr std::uint8_t kPortResetTimeout = 7;
    static constexpr std::uint8_t kEndpointResetTimeout = 4;
    static constexpr std::uint8_t kControlTransferTimeout = 4;

    explicit OSX11ClientDriver(ClientDriverServices* services);
    // shutdownDriver must have run before.
    ~OSX11ClientDriver() override;

    OSX11ClientDriver(const OSX11ClientDriver&) = delete;
    OSX11ClientDriver& operator=(const OSX11ClientDriver&) = delete;
    OSX11ClientDriver(OSX11ClientDriver&&) = delete;
    OSX11ClientDriver& operator=(OSX11ClientDriver&&) = delete;

    bool bindToDriver() override;
    void shutdownDriver() override;
    void beforeDeviceUnbind(std::uint32_t address, std::uint16_t connectionId) override;
    void handleSetDebugLevel(wxThreadEvent& event) override { }
    void storeDeviceParameter(std::unique_ptr<Message> message, std::uint16_t connectionId) override;

    // The capabilities every controller is created with: the controller's
    // message and one per port.
    [[nodiscard]] static std::array<std::uint8_t, kCapabilitiesSize> controllerCapabilities();

    // Sends a driver request towards the device's server and waits for its
    // reply: a complete message built by the caller, every header field set
    // but requestTag. With a time-out (seconds) the wait ends at the
    // deadline; without one it ends when a pause is queued for the
    // endpoint. The reply, or null when none came. Any thread but the
    // driver thread.
    [[nodiscard]] std::unique_ptr<Message> submitDriverRequest(std::unique_ptr<Message> message,
        std::uint16_t connectionId, std::uint8_t timeoutSeconds, std::uint8_t controller, std::uint8_t port,
        std::uint32_t endpointAddress);
    // Removes the request of that number from the table; null when none.
    [[nodiscard]] std::shared_ptr<PendingRequest> takePendingRequest(std::uint32_t number);

    // For tests and the system-device watchers -------------------------------

    struct PortView {
        std::uint16_t connectionId = 0;
        std::uint32_t deviceAddress = 0;
        std::uint32_t portStatus = 0;
        bool hasDevice = false;
        bool operator==(const PortView&) const = default;
    };
    [[nodiscard]] std::shared_ptr<IOUSBHostControllerInterface> hostController(std::size_t index) const;
    [[nodiscard]] PortView portView(std::size_t controller, std::uint8_t port);
    [[nodiscard]] std::optional<std::uint32_t> massStorageAddress(
        std::uint16_t connectionId, std::uint32_t address) const;
    [[nodiscard]] std::size_t pendingRequestCount() const;
    // How long one second of a request's time-out and of an untimed wait's
    // look at its queue lasts; tests shorten it.
    void setRequestSecond(std::chrono::milliseconds second) { requestSecond_ = second; }
    // Where the request numbers go on, so that a test reaches the wrap
    // without four billion requests.
    void setNextRequestNumber(std::uint32_t number);

protected:
    [[nodiscard]] std::optional<std::uint64_t> boundDeviceOfSystemDevice(
        const OSDeviceAddedPayload& added) const override QV_REQUIRES(devicePortsMutex);
    // Every driver queue message but a bind, an unbind and the notice of a
    // closed connection is a reply, matched to its request by number alone.
    [[nodiscard]] bool completeWaitingRequest(std::unique_ptr<Message>& message) override;

private:
    using PortTable = std::array<std::array<PortRecord, kPortsPerController + 1>, kControllerCount>;

    // The driver thread.
    void driverThreadRoutine();
    void handleDeviceBind(const Message& message, std::uint16_t connectionId);
    void handleDeviceUnbind(const Message& message, std::uint16_t connectionId);
    void completePendingRequest(std::unique_ptr<Message> message);
    // Stores the reply (null when the request is abandoned) and wakes the
    // request's one waiter, after unlocking: woken under the lock, the
    // waiter would only block again on the mutex the deliverer still holds.
    // The caller's share keeps the record alive for the wake-up. A request
    // that carries a transfer is completed here instead.
    void deliver(const std::shared_ptr<PendingRequest>& request, std::unique_ptr<Message> reply);
    // Enters the request in the table under a free number, which it returns.
    std::uint32_t publishRequest(const std::shared_ptr<PendingRequest>& request);
    // Whether a driver queue message answers a request; the others are the
    // driver thread's own.
    [[nodiscard]] static bool isReply(const Message& message);
    [[nodiscard]] static bool isPlainMassStorage(const Message& message);

    // Shut-down steps: wake every waiting request, stop and join the
    // endpoint workers, destroy the controllers.
    void stopDriverThread();
    void abandonPendingRequests();
    void stopEndpointWorkers();
    void destroyControllers();

    // The controllers' handlers.
    void commandHandler(
        std::uint8_t controller, IOUSBHostControllerInterface& interface, const IOUSBHostCIMessage& command);
    void doorbellHandler(std::uint8_t controller, const std::uint32_t* doorbells, std::uint32_t count);
    static void interestHandler(
        void* refCon, std::uint32_t service, std::uint32_t messageType, void* argument);

    // Controller, port and device commands; command thread.
    void handleControllerCommand(IOUSBHostControllerInterface& interface, const IOUSBHostCIMessage& command,
        const char* acceptedFailure, const char* refusedFailure);
    void handleControllerFrameNumber();
    void handlePortPowerOn(
        std::uint8_t controller, IOUSBHostControllerInterface& interface, const IOUSBHostCIMessage& command);
    void handlePortPowerOff(
        std::uint8_t controller, IOUSBHostControllerInterface& interface, const IOUSBHostCIMessage& command);
    void handlePortSuspend(
        std::uint8_t controller, IOUSBHostControllerInterface& interface, const IOUSBHostCIMessage& command);
    void handlePortReset(
        std::uint8_t controller, IOUSBHostControllerInterface& interface, const IOUSBHostCIMessage& command);
    void handlePortDisable(
        std::uint8_t controller, IOUSBHostControllerInterface& interface, const IOUSBHostCIMessage& command);
    void handlePortStatus(
        std::uint8_t controller, IOUSBHostControllerInterface& interface, const IOUSBHostCIMessage& command);
    void handleDeviceCreate(
        std::uint8_t controller, IOUSBHostControllerInterface& interface, const IOUSBHostCIMessage& command);
    void handleDeviceDestroy(
        std::uint8_t controller, IOUSBHostControllerInterface& interface, const IOUSBHostCIMessage& command);
    // Written by device create and destroy; read under the same lock by
    // portView.
    void setDeviceStateMachine(PortRecord& record, std::shared_ptr<IOUSBHostCIDeviceStateMachine> machine);
    // Answers a command that names a port, device or endpoint outside the
    // tables with the error status.
    void refuseOutOfRange(IOUSBHostControllerInterface& interface, const IOUSBHostCIMessage& command,
        std::uint8_t controller, const char* what);

    // Endpoints; command thread, then the endpoint's worker.
    void handleEndpointCreate(
        std::uint8_t controller, IOUSBHostControllerInterface& interface, const IOUSBHostCIMessage& command);
    void queueEndpointCommand(
        std::uint8_t controller, IOUSBHostControllerInterface& interface, const IOUSBHostCIMessage& command);
    void processCommand(EndpointSlot& slot, std::uint8_t controller);
    // How serving an item ended: done, or handed to a transfer in flight,
    // whose completion lets the endpoint go.
    enum class Served { Done, InFlight };
    // Lets the endpoint take its next item; wakes the worker when one waits.
    static void finishServing(EndpointSlot& slot);
    // False when the worker must end (after an endpoint destroy).
    bool serveEndpointCommand(EndpointSlot& slot, std::uint8_t controller, const EndpointQueueItem& item);
    void handleEndpointReset(EndpointSlot& slot, std::uint8_t controller, const IOUSBHostCIMessage& command);

    // Transfers; endpoint workers.
    Served processDoorbell(EndpointSlot& slot, std::uint8_t controller, std::uint32_t doorbell);
    Served handleCtrlRequest(EndpointSlot& slot, std::uint8_t controller, std::uint8_t port,
        const IOUSBHostCIMessage& setupMessage);
    // Both are given the machine the setup stage was served with: the
    // thread that rang the doorbell is not joined at shut-down, which may
    // have let go of the endpoint's machine since.
    Served sendCtrlWithData(EndpointSlot& slot, std::shared_ptr<IOUSBHostCIEndpointStateMachine> machine,
        std::uint8_t controller, std::uint8_t port, std::unique_ptr<Message> request,
        const IOUSBHostCIMessage& normalMessage);
    Served sendCtrlWithoutData(EndpointSlot& slot, std::shared_ptr<IOUSBHostCIEndpointStateMachine> machine,
        std::uint8_t controller, std::uint8_t port, std::unique_ptr<Message> request,
        const IOUSBHostCIMessage& statusMessage);
    static void completeCtrlWithData(const TransferInFlight& transfer, const Message* reply);
    static void completeCtrlWithoutData(const TransferInFlight& transfer, const Message* reply);
    static void completeBulkInt(const TransferInFlight& transfer, const Message* reply);
    void handleIsoRequest();
    Served handleBulkIntRequest(EndpointSlot& slot, std::uint8_t controller, std::uint32_t doorbell,
        const IOUSBHostCIMessage& normalMessage);
    // Sends a transfer's request without waiting for it; request carries
    // the transfer. Given up at once when the driver stops or a pause is
    // queued behind it, and by the endpoint's worker at the time-out
    // (seconds) when there is one.
    void sendTransferRequest(std::shared_ptr<PendingRequest> request, std::unique_ptr<Message> message,
        std::uint16_t connectionId, std::uint8_t timeoutSeconds);
    [[nodiscard]] static std::shared_ptr<PendingRequest> transferRequest(EndpointSlot& slot,
        TransferInFlight::Kind kind, std::shared_ptr<IOUSBHostCIEndpointStateMachine> machine,
        const IOUSBHostCIMessage& message, std::uint32_t length, std::uint8_t endpoint, bool in);
    // Completes the system's transfer with the reply, or with a time-out
    // when there is none, and lets the endpoint go.
    static void completeTransfer(const TransferInFlight& transfer, std::unique_ptr<Message> reply);
    // Takes back a transfer's request that is still unanswered and
    // completes it without a reply.
    void giveUpTransfer(std::uint32_t number);

    struct BoundDevice {
        std::uint16_t connectionId = 0;
        std::uint32_t deviceAddress = 0;
    };
    // The device on the port as the last bind left it.
    [[nodiscard]] BoundDevice boundDeviceOn(const PortRecord& record) const;
    // The endpoint's state machine now; endpoint create may replace it.
    [[nodiscard]] static std::shared_ptr<IOUSBHostCIEndpointStateMachine> stateMachineOf(EndpointSlot& slot);

    // The record of a port, or null when the numbers are outside the table.
    [[nodiscard]] PortRecord* portRecord(std::size_t controller, std::uint32_t port);
    [[nodiscard]] EndpointSlot* endpointSlot(
        std::size_t controller, std::uint32_t port, std::uint8_t endpointAddress);

    // Bound device key to the address the system gave it, for the devices
    // whose disks must be unmounted before they are given back.
    // lock order: after devicePortsMutex; never with portTableMutex_.
    mutable Mutex massStorageMutex_ QV_ACQUIRED_AFTER(devicePortsMutex);
    std::unordered_map<std::uint64_t, std::uint32_t> massStorageAddresses QV_GUARDED_BY(massStorageMutex_);

    // Written only on the main thread (bindToDriver, shutdownDriver); the
    // handlers know their controller's index from their creation.
    std::array<std::shared_ptr<IOUSBHostControllerInterface>, kControllerCount> hostControllers;

    // Fixed for the driver's life, so that a command or doorbell finds its
    // port and endpoint by index without allocating.
    const std::unique_ptr<PortTable> portTable_;
    // Guards the port records' connection, address, status word and port
    // state machine.
    // lock order: after devicePortsMutex, before the controllers' own locks;
    // never with massStorageMutex_.
    mutable Mutex portTableMutex_ QV_ACQUIRED_AFTER(devicePortsMutex);

    // Held only around the table itself, never with another lock taken.
    mutable Mutex pendingRequestsMutex_;
    std::unordered_map<std::uint32_t, std::shared_ptr<PendingRequest>> pendingRequests
        QV_GUARDED_BY(pendingRequestsMutex_);
    std::uint32_t requestCounter_ QV_GUARDED_BY(pendingRequestsMutex_) = 0;

    // Set at shut-down: untimed waits and workers end.
    std::atomic<bool> stopping_ { false };
    // Atomic: a test may shorten it while the controllers' threads run.
    std::atomic<std::chrono::milliseconds> requestSecond_ { std::chrono::milliseconds { 1000 } };
};
