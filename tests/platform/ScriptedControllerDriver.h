#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IOUSBHostCIMessage.h"
#include "IOUSBHostError.h"
#include "UsbSetupPacket.h"

class IOUSBHostCIDeviceStateMachine;
class IOUSBHostCIEndpointStateMachine;
class IOUSBHostControllerInterface;

// A controller driver for tests of the simulated host alone: it answers
// every command from its state machines, and plays one USB device behind
// every port it connects. The device answers the standard descriptor
// requests, stalls unknown requests, fills bulk IN transfers with a counting
// pattern, keeps what bulk OUT transfers bring, and answers interrupt IN
// transfers only with reports the test queued; a pause ends a waiting one.
// A test chooses per port which kind of device is played there: a plain
// vendor-specific one, a disk, a modem or a camera, whose string
// descriptors it answers too.
//
// Knobs make it break the controller's rules on purpose.
class ScriptedControllerDriver {
public:
    static constexpr std::uint8_t kBulkIn = 0x81;
    static constexpr std::uint8_t kBulkOut = 0x02;
    static constexpr std::uint8_t kInterruptIn = 0x83;
    static constexpr std::uint8_t kAlternateOnly = 0x84; // only in alternate setting 1
    static constexpr std::uint8_t kUnknownRequest = 0xFF; // stalled

    enum class Function { Plain, Storage, Serial, Video };
    static constexpr const char* kManufacturer = "Scripted Devices";

    ScriptedControllerDriver();
    ~ScriptedControllerDriver();

    ScriptedControllerDriver(const ScriptedControllerDriver&) = delete;
    ScriptedControllerDriver& operator=(const ScriptedControllerDriver&) = delete;

    // The 256 bytes of a 15-port controller.
    [[nodiscard]] static std::vector<std::uint8_t> capabilities();
    [[nodiscard]] static const std::vector<std::uint8_t>& deviceDescriptor();
    [[nodiscard]] static const std::vector<std::uint8_t>& configuration();
    [[nodiscard]] static std::vector<std::uint8_t> configurationOf(Function function);

    // The device played on the port from its next connection on; a plain
    // one until then. An empty product leaves the device without a product
    // string.
    void setDevice(std::uint8_t port, Function function, std::string product = {});

    // Creates the controller; false when that failed (error filled).
    bool create(IOUSBHostError* error = nullptr);
    [[nodiscard]] IOUSBHostControllerInterface& controller() { return *controller_; }
    void destroy();

    // As the driver does when a device is bound to or leaves the port.
    void connect(std::uint8_t port);
    void disconnect(std::uint8_t port);

    // The types of the commands received, in order.
    [[nodiscard]] std::vector<std::uint8_t> commandsSeen() const;
    [[nodiscard]] std::vector<std::uint8_t> bulkOutReceived() const;
    void queueInterruptReport(std::vector<std::uint8_t> report);
    [[nodiscard]] std::shared_ptr<IOUSBHostCIEndpointStateMachine> endpoint(
        std::uint8_t deviceAddress, std::uint8_t endpointAddress) const;

    // Bytes a bulk IN transfer returns at most.
    std::atomic<std::uint32_t> bulkInLength { 13 };
    // Control transfers with a data stage are left waiting.
    std::atomic<bool> holdControlData { false };
    // Commands of this type are answered twice, or not at all.
    std::atomic<int> answerTwiceType { -1 };
    std::atomic<int> ignoreType { -1 };
    // The controller is destroyed from the command handler when a command
    // of this type arrives, as a driver that gives up on a failure might.
    std::atomic<int> destroyOnType { -1 };
    // Waits until that destroy has returned; false when the limit passed.
    bool waitForDestroyInHandler(std::chrono::milliseconds limit);

private:
    void handleCommand(IOUSBHostControllerInterface& controller, const IOUSBHostCIMessage& command);
    void handleDoorbells(
        IOUSBHostControllerInterface& controller, const std::uint32_t* doorbells, std::uint32_t count);
    void serve(IOUSBHostCIEndpointStateMachine& endpoint);
    void answer(class IOUSBHostCIStateMachine& machine, const IOUSBHostCIMessage& command, bool accepted);

    std::shared_ptr<IOUSBHostControllerInterface> controller_;
    // Held while serving an endpoint, so the doorbell thread and a test
    // handing a report over never serve the same message twice.
    std::mutex serveMutex_;
    mutable std::mutex mutex_;
    std::vector<std::uint8_t> commands_; // guarded by mutex_
    std::map<std::uint8_t, std::shared_ptr<IOUSBHostCIDeviceStateMachine>> devices_; // guarded by mutex_
    std::map<std::uint16_t, std::shared_ptr<IOUSBHostCIEndpointStateMachine>> endpoints_; // guarded by mutex_
    std::map<std::uint16_t, UsbSetupPacket> setups_; // guarded by mutex_; the control request in progress
    std::vector<std::uint8_t> bulkOut_; // guarded by mutex_
    std::vector<std::vector<std::uint8_t>> reports_; // guarded by mutex_
    struct Played {
        Function function = Function::Plain;
        std::string product;
    };
    std::map<std::uint8_t, Played> played_; // guarded by mutex_; by port, which is the device's address
    bool destroyedInHandler_ = false; // guarded by mutex_
    std::condition_variable destroyedInHandlerChanged_;
};
