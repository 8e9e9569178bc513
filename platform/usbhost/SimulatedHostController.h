#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "IOUSBHostCIMessage.h"
#include "Mutex.h"
#include "SimulatedHostDevice.h"
#include "SimulatedTransfer.h"
#include "SimulatedTransferResult.h"
#include "ThreadAnnotations.h"
#include "UsbSetupPacket.h"

class IOUSBHostCIControllerStateMachine;
class IOUSBHostCIEndpointStateMachine;
class IOUSBHostCIPortStateMachine;
class IOUSBHostControllerInterface;
class MutexLock;
class SerialPortBridge;

// The system's side of one simulated controller. It sends the controller
// its commands one at a time on a thread of its own, waiting for each
// answer, rings its doorbells on the thread that queued the transfer (or,
// while a doorbell is being delivered, on another thread, in order), and
// runs what the system does on a third: power the controller and its ports on at creation,
// enumerate a device once its port reports it connected (port status,
// reset, device create, the default endpoint, the device and configuration
// descriptors, set configuration, the configuration's endpoints), and tear
// it down again when the port reports it gone.
//
// Tests and the client's own use drive it from outside: transfers on the
// endpoints of an enumerated device, endpoint pause and reset, any command.
// Those calls block their caller, never a thread of the controller.
//
// What the system builds on a configured device is published too: the
// controller's ports in the registry of virtual ports while it runs, and a
// disk, a serial port or a capture device for each function the device's
// configuration declares, all of which go again when the device or the
// controller does.
//
// lock order: issueMutex_ before mutex_. No callback into the controller
// runs with either held, and neither is held while a system registry is
// called (its notifications post and look at other registries).
class SimulatedHostController : public std::enable_shared_from_this<SimulatedHostController> {
public:
    using CommandHandler = std::function<void(IOUSBHostControllerInterface&, const IOUSBHostCIMessage&)>;
    using DoorbellHandler = std::function<void(
        IOUSBHostControllerInterface&, const std::uint32_t* doorbells, std::uint32_t count)>;

    static constexpr auto kDefaultTransferLimit = std::chrono::seconds { 20 };

    SimulatedHostController(IOUSBHostControllerInterface& controller, std::uint8_t portCount,
        CommandHandler commandHandler, DoorbellHandler doorbellHandler);
    ~SimulatedHostController();

    SimulatedHostController(const SimulatedHostController&) = delete;
    SimulatedHostController& operator=(const SimulatedHostController&) = delete;
    SimulatedHostController(SimulatedHostController&&) = delete;
    SimulatedHostController& operator=(SimulatedHostController&&) = delete;

    // Starts the three threads and queues the power-on of the controller
    // and its ports.
    void start();
    // Stops the threads, letting a handler that runs finish; then every
    // transfer still open ends with status offline. Called by the
    // controller's destroy; safe to call twice.
    void stop();
    // Whether stop() has finished: any use of the controller's state
    // machines from now on breaks a rule.
    [[nodiscard]] bool stopped() const;

    [[nodiscard]] std::uint8_t portCount() const { return portCount_; }

    // The location id of a port in the system's registry: its controller's
    // location id, which takes the high 16 bits, with the port number in
    // bits 12-15, the first tier below the controller. Port numbers go up to
    // 15, so a port always fits its nibble.
    static constexpr unsigned kPortLocationShift = 12;
    [[nodiscard]] std::uint32_t portLocationId(std::uint8_t port) const;

    // The system's requests -------------------------------------------------

    // Sends one command and waits for its answer; the status, or nothing
    // when the controller did not answer in time (a broken rule) or stops.
    std::optional<std::uint8_t> issueCommand(const IOUSBHostCIMessage& command);
    // Waits until the power-on of controller and ports has been answered.
    bool waitForPowerOn(std::chrono::milliseconds limit = kDefaultTransferLimit);
    // Waits until the device on the port is configured (its address) or its
    // enumeration has failed (nothing).
    std::optional<std::uint8_t> waitForDevice(
        std::uint8_t port, std::chrono::milliseconds limit = kDefaultTransferLimit);
    // Waits until the system has nothing left to do (no power-on,
    // enumeration or tear-down running or queued).
    bool waitUntilSettled(std::chrono::milliseconds limit = kDefaultTransferLimit);
    // Waits until a device is on the port, enumerating or not.
    bool waitForDeviceOn(std::uint8_t port, std::chrono::milliseconds limit = kDefaultTransferLimit);
    // Waits until no device is on the port any more.
    bool waitForNoDevice(std::uint8_t port, std::chrono::milliseconds limit = kDefaultTransferLimit);
    [[nodiscard]] std::optional<SimulatedHostDevice> device(std::uint8_t port) const;

    // Queues a transfer and rings the endpoint's doorbell; the buffer must
    // live until the transfer is done. Null when the endpoint does not
    // exist (never created, or destroyed). onFinished, when given, is the
    // transfer's SimulatedTransfer::onFinished.
    std::shared_ptr<SimulatedTransfer> submitControl(
        std::uint8_t deviceAddress, const UsbSetupPacket& setup, std::span<std::uint8_t> data);
    std::shared_ptr<SimulatedTransfer> submitTransfer(std::uint8_t deviceAddress,
        std::uint8_t endpointAddress, std::span<std::uint8_t> data, std::uint16_t streamId = 0,
        std::function<void()> onFinished = {});
    // Waits for the transfer to end; nothing when the limit passes or the
    // controller stops first.
    std::optional<SimulatedTransferResult> wait(const std::shared_ptr<SimulatedTransfer>& transfer,
        std::chrono::milliseconds limit = kDefaultTransferLimit);
    // Submit and wait in one.
    std::optional<SimulatedTransferResult> controlTransfer(
        std::uint8_t deviceAddress, const UsbSetupPacket& setup, std::span<std::uint8_t> data);
    std::optional<SimulatedTransferResult> transfer(
        std::uint8_t deviceAddress, std::uint8_t endpointAddress, std::span<std::uint8_t> data);

    // Endpoint commands; true when answered with success. After a reset the
    // transfers still queued on the endpoint are rung again.
    bool pauseEndpoint(std::uint8_t deviceAddress, std::uint8_t endpointAddress);
    bool resetEndpoint(std::uint8_t deviceAddress, std::uint8_t endpointAddress);

private:
    friend class IOUSBHostCIStateMachine;
    friend class IOUSBHostCIControllerStateMachine;
    friend class IOUSBHostCIPortStateMachine;
    friend class IOUSBHostCIDeviceStateMachine;
    friend class IOUSBHostCIEndpointStateMachine;
    friend class IOUSBHostControllerInterface;

    using Job = std::function<void()>; // empty: the stop marker

    // State machine side, called by the framework objects.
    // An answer to the command that is waiting; false, with the broken
    // rule reported, when no command waits for it.
    // onAccepted runs with mutex_ held when the answer is taken.
    bool takeAnswer(const IOUSBHostCIMessage& command, std::uint8_t status, std::uint8_t deviceAddress,
        const std::function<void()>& onAccepted);
    void portConnectionChanged(std::uint8_t port, bool connected);
    void registerEndpoint(std::uint8_t deviceAddress, std::uint8_t endpointAddress,
        const std::shared_ptr<IOUSBHostCIEndpointStateMachine>& endpoint);
    // Called with mutex_ held, when a transfer's last message completes or
    // the transfer is cut short. Not QV_REQUIRES: the endpoints call it
    // holding host_.mutex_, which the analysis can't tie to this mutex_.
    void finishTransferLocked(SimulatedTransfer& transfer, std::uint8_t status);
    // The same without the wake-up, for a caller that wakes the waiters
    // itself once it has let go of mutex_ (notifyTransferFinished).
    static void markTransferFinishedLocked(SimulatedTransfer& transfer, std::uint8_t status);
    void notifyTransferFinished() { stateChanged_.notify_all(); }
    void ring(std::uint32_t doorbell);
    // Rings a doorbell once a transfer has been queued under lock, which it
    // releases: on the calling thread when no doorbell is being delivered
    // or waits, else through the doorbell thread, behind those. Its body is
    // not analysed: it releases the caller's lock, which the analysis can't
    // follow through a reference.
    void ringQueued(MutexLock& lock, std::uint32_t doorbell) QV_REQUIRES(mutex_) QV_NO_THREAD_SAFETY_ANALYSIS;
    void queueJob(Job job);

    // Each ends, too, as soon as released is set after a handler: the
    // controller was stopped on that thread and may be gone.
    void commandThreadRoutine(const std::atomic<bool>& released);
    void doorbellThreadRoutine(const std::atomic<bool>& released);
    void systemThreadRoutine(const std::atomic<bool>& released);

    void powerOn();
    void enumerate(std::uint8_t port);
    void tearDown(std::uint8_t port);
    struct Answer {
        std::uint8_t status = 0;
        std::uint8_t deviceAddress = 0;
    };
    std::optional<Answer> issue(const IOUSBHostCIMessage& command);
    bool createEndpoint(
        std::uint8_t deviceAddress, std::uint8_t endpointAddress, const std::uint8_t* descriptor);
    void setDeviceState(std::uint8_t port, SimulatedHostDevice::State state);
    std::shared_ptr<IOUSBHostCIEndpointStateMachine> endpointLocked(
        std::uint8_t deviceAddress, std::uint8_t endpointAddress) const QV_REQUIRES(mutex_);
    // A string descriptor in US English as UTF-8; empty when the device
    // has none at that index or does not answer.
    std::string readString(std::uint8_t deviceAddress, std::uint8_t index);
    void publishFunctions(const SimulatedHostDevice& device);
    void withdrawFunctions(std::uint8_t port);
    void registerPorts();
    void unregisterPorts();

    IOUSBHostControllerInterface& controller_;
    const std::uint8_t portCount_;
    const CommandHandler commandHandler_;
    const DoorbellHandler doorbellHandler_;

    // Held for the whole of one command, from sending to its answer, so that
    // the system's thread and outside callers never have two commands
    // outstanding at once.
    Mutex issueMutex_ QV_ACQUIRED_BEFORE(mutex_);

    mutable Mutex mutex_;
    // One condition per kind of waiter, so that a completion wakes only
    // those who wait for completions.
    std::condition_variable commandsChanged_; // commands_, stopping_
    std::condition_variable doorbellsChanged_; // doorbells_, doorbellBusy_, stopping_
    std::condition_variable doorbellIdle_; // inlineDoorbell_
    std::condition_variable jobsChanged_; // jobs_, stopping_
    std::condition_variable answered_; // outstanding_, stopping_
    std::condition_variable
        stateChanged_; // poweredOn_, jobRunning_, devices_, any transfer's done, stopping_
    bool stopping_ QV_GUARDED_BY(mutex_) = false; // no more commands, doorbells or jobs
    bool destroyed_ QV_GUARDED_BY(mutex_) = false; // the threads have ended
    std::deque<IOUSBHostCIMessage> commands_ QV_GUARDED_BY(mutex_); // to the command thread
    std::deque<std::uint32_t> doorbells_ QV_GUARDED_BY(mutex_); // to the doorbell thread
    // A doorbell handler runs, on the doorbell thread or inline on the
    // thread that queued the transfer; handlers never overlap, and a
    // doorbell waits in doorbells_ while one runs, so they keep their
    // order.
    bool doorbellBusy_ QV_GUARDED_BY(mutex_) = false;
    // The thread that delivers a doorbell inline, while it does; stop()
    // waits for it as it joins the doorbell thread.
    std::optional<std::thread::id> inlineDoorbell_ QV_GUARDED_BY(mutex_);
    std::deque<Job> jobs_ QV_GUARDED_BY(mutex_); // to the system's thread
    struct Outstanding {
        IOUSBHostCIMessage command;
        bool answered = false;
        std::uint8_t status = 0;
        std::uint8_t deviceAddress = 0;
    };
    std::optional<Outstanding> outstanding_ QV_GUARDED_BY(mutex_);
    std::optional<IOUSBHostCIMessage> lastAnswered_ QV_GUARDED_BY(mutex_);
    bool poweredOn_ QV_GUARDED_BY(mutex_) = false;
    bool jobRunning_ QV_GUARDED_BY(mutex_) = false;
    std::map<std::uint8_t, SimulatedHostDevice> devices_ QV_GUARDED_BY(mutex_); // by port
    std::map<std::uint16_t, std::shared_ptr<IOUSBHostCIEndpointStateMachine>> endpoints_ QV_GUARDED_BY(mutex_);
    // The system devices made for each port's device.
    struct Published {
        bool disks = false;
        std::vector<std::uint64_t> serialPorts;
        // The pairs behind the serial ports that move data; shared only so
        // that the record stays copyable.
        std::vector<std::shared_ptr<SerialPortBridge>> bridges;
        std::vector<std::string> captureDevices; // unique ids
    };
    std::map<std::uint8_t, Published> published_ QV_GUARDED_BY(mutex_); // by port
    std::vector<std::uint64_t> virtualPorts_ QV_GUARDED_BY(mutex_); // registry numbers

    std::unique_ptr<IOUSBHostCIControllerStateMachine> controllerStateMachine_;
    std::vector<std::unique_ptr<IOUSBHostCIPortStateMachine>> ports_; // index port - 1

    std::thread commandThread_;
    std::thread doorbellThread_;
    std::thread systemThread_;
    // Set when the controller is stopped from one of its own threads,
    // which the host then joins; shared with the threads, which read it
    // after a handler, when this object may be gone.
    std::shared_ptr<std::atomic<bool>> released_ = std::make_shared<std::atomic<bool>>(false);
};
