#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef> // for std::size_t
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_map>

#include <wx/event.h>
#include <wx/object.h>

#include "BusBindings.h"
#include "BusEventId.h"
#include "DriverMessageSink.h"
#include "Mutex.h"
#include "ThreadAnnotations.h"

class ClientDriverServices;
class Message;
class OSDeviceAddedPayload;

// The platform-independent half of the USB client driver: the object that
// presents used remote devices to the local operating system. It owns
//
// - the driver queue, through which the servers' replies for the driver and
//   the driver's own notices reach the driver thread;
// - the driver message table, through which every message the platform
//   driver produces is answered locally, dropped, or forwarded to the server
//   connection of its device, with type rewrites for older servers;
// - devicePorts, which bound remote device occupies which virtual port;
// - its bus handlers: shut-down, the end of a server connection, system
//   devices that belong to a used remote device, two driver commands.
//
// The application keeps at most one, made on the first use of a device and
// deleted through this base at shut-down; the connections see it only as
// the DriverMessageSink in the application's DriverSinkSlot, and it sends
// to them through ClientDriverServices.
//
// A driver message is one heap block (Message) with exactly one owner at a
// time; every hand-over here moves its unique_ptr.
//
// lock order: devicePortsMutex before driverQueueMutex, and before any lock
// the services take (the connection manager's, the application's records).
class ClientDriver : public wxObject, public DriverMessageSink {
public:
    // One message of the driver queue with the connection of its device; a
    // null message is the stop request of the driver thread.
    struct QueueEntry {
        std::unique_ptr<Message> message;
        std::uint16_t connectionId = 0;
    };

    // devicePorts' key: the connection id in the high 32 bits, the server's
    // device address in the low 32 bits.
    [[nodiscard]] static constexpr std::uint64_t deviceKey(std::uint16_t connectionId, std::uint32_t address)
    {
        return (static_cast<std::uint64_t>(connectionId) << 32) | address;
    }

    // Main thread. Fills the message table and binds the bus handlers. A
    // driver without services (a test's stand-in) forwards nothing and
    // matches no system device.
    explicit ClientDriver(ClientDriverServices* services = nullptr);
    // Unbinds the bus handlers; the driver thread must have been stopped
    // (shutdownDriver) before.
    ~ClientDriver() override;

    ClientDriver(const ClientDriver&) = delete;
    ClientDriver& operator=(const ClientDriver&) = delete;
    ClientDriver(ClientDriver&&) = delete;
    ClientDriver& operator=(ClientDriver&&) = delete;

    // Attaches the driver to the operating system and starts its thread;
    // false when it cannot, and the application then destroys the driver.
    virtual bool bindToDriver() = 0;
    // Stops the driver's thread and removes what it presented to the
    // operating system.
    virtual void shutdownDriver() = 0;
    // Called on the main thread before the request to stop using a device
    // goes to its server, and waited for: the device is still attached, so
    // local users of it (mounted disks) can be released while that is still
    // orderly. Nothing to do for a driver that presents no such devices.
    void beforeDeviceUnbind(std::uint32_t address, std::uint16_t connectionId) override { }
    virtual void handleSetDebugLevel(wxThreadEvent& event) = 0;
    virtual void handleDriverCommand(wxThreadEvent& event) { }
    // The table's handler of the address the system gave a device; the
    // base has nothing to record and frees the message.
    virtual void storeDeviceParameter(std::unique_ptr<Message> message, std::uint16_t connectionId);

    // Any thread; never fails, and the driver owns the message from here.
    // A reply that a request waits for is handed to its waiter at once, on
    // the calling thread (completeWaitingRequest), when the driver thread
    // has nothing queued or in hand that came before it; anything else is
    // appended to the driver queue and wakes the driver thread. The
    // connections reach it through their sink slot; final, so a call on
    // the driver itself needs no table look-up.
    void queueDriverMsg(std::unique_ptr<Message> message, std::uint16_t connectionId) final;
    // Driver thread only. The oldest entry, waiting while there is none.
    [[nodiscard]] QueueEntry driverTxBlockingTake();
    // The one entry through which the platform driver hands a message to
    // the client side: it goes through the message table. Any thread; a
    // reply, if any, comes back through the driver queue.
    void handleDriverRxMsg(std::unique_ptr<Message> message, std::uint16_t connectionId);

    // Main thread. Unbinds the bus handlers the constructor bound.
    void unbindEvents();

    // Any thread. The number of remote devices this client uses (entries of
    // devicePorts, under their mutex); the exit request asks the user first
    // when it is not 0. And the port of one of them (nothing when unbound).
    [[nodiscard]] virtual std::size_t boundDeviceCount() const;
    [[nodiscard]] std::optional<std::uint16_t> devicePort(
        std::uint16_t connectionId, std::uint32_t address) const;

    // Driver version as the last hub login acknowledgement reported it, 255
    // while none has.
    [[nodiscard]] std::uint8_t driverVersion() const { return driverVersion_; }

protected:
    ClientDriverServices* const services;

    // Bound device key to virtual port (1 to 15, 0 when none could be given).
    // lock order: before driverQueueMutex.
    mutable Mutex devicePortsMutex QV_ACQUIRED_BEFORE(driverQueueMutex);
    std::unordered_map<std::uint64_t, std::uint16_t> devicePorts QV_GUARDED_BY(devicePortsMutex);

    Mutex driverQueueMutex;
    std::list<QueueEntry> driverQueue QV_GUARDED_BY(driverQueueMutex);
    std::size_t driverQueueCount QV_GUARDED_BY(driverQueueMutex) = 0;
    // The driver thread handles an entry it took; set when it takes one,
    // cleared when it comes back for the next.
    bool driverThreadBusy QV_GUARDED_BY(driverQueueMutex) = false;
    std::condition_variable driverQueueCondition;

    // Set by bindToDriver, joined by shutdownDriver.
    std::thread driverThread;

    // The device key of the used device that a system device (serial port,
    // video, HID, audio) belongs to, or nothing when it belongs to none.
    // Called with devicePortsMutex held.
    [[nodiscard]] virtual std::optional<std::uint64_t> boundDeviceOfSystemDevice(
        const OSDeviceAddedPayload& added) const QV_REQUIRES(devicePortsMutex);

    // Appends without taking devicePortsMutex; for callers that hold it.
    void appendToDriverQueue(std::unique_ptr<Message> message, std::uint16_t connectionId)
        QV_EXCLUDES(driverQueueMutex);

    // Hands a reply straight to the request that waits for it, on the
    // calling thread, and true then (the message is taken); false, leaving
    // the message alone, when no request waits for it or the message is
    // one the driver thread must see. The base has no requests.
    [[nodiscard]] virtual bool completeWaitingRequest(std::unique_ptr<Message>& message) { return false; }
    // Nothing waits in the driver queue and the driver thread handles
    // nothing: a message handled now keeps its place after everything
    // queued before it.
    [[nodiscard]] bool driverThreadIdle() QV_EXCLUDES(driverQueueMutex);
    // The trace line of a server message the driver takes, written when
    // the message trace is on.
    void traceTaken(const Message& message) const;

private:
    using MessageHandler
        = void (ClientDriver::*)(std::unique_ptr<Message> message, std::uint16_t connectionId);
    // One entry per type byte 0 to 254; type 255 lies outside it.
    static constexpr std::size_t kMessageTableSize = 255;

    void fillMessageTable();

    // The table's handlers.
    void handleHubLoginAck(std::unique_ptr<Message> message, std::uint16_t connectionId);
    void discard(std::unique_ptr<Message> message, std::uint16_t connectionId);
    void handleCtrlTransfer(std::unique_ptr<Message> message, std::uint16_t connectionId);
    void forwardToServer(std::unique_ptr<Message> message, std::uint16_t connectionId);
    void rewriteForServerVersion(std::unique_ptr<Message> message, std::uint16_t connectionId);
    void callStoreDeviceParameter(std::unique_ptr<Message> message, std::uint16_t connectionId);

    // Bus handlers, main thread.
    void handleShutdown(wxThreadEvent& event);
    void handleConnectionEvent(wxThreadEvent& event);
    void handleOSSerialDeviceAdded(wxThreadEvent& event);
    void handleOSVideoDeviceAdded(wxThreadEvent& event);
    void handleOSOtherDeviceAdded(wxThreadEvent& event);
    void handleOSHIDDeviceAdded(wxThreadEvent& event);
    void handleOSOtherDeviceAdded2(wxThreadEvent& event);
    void handleOSAudioDeviceAdded(wxThreadEvent& event);
    void postDeviceBound(const wxThreadEvent& event, BusEventId boundId);

    [[nodiscard]] bool tracing() const;

    // Written only by the constructor, before any thread can read it.
    std::array<MessageHandler, kMessageTableSize> messageTable_ {};
    // Written and read by whichever thread runs the table; the hub login
    // acknowledgement comes rarely and only the log reads it back.
    std::atomic<std::uint8_t> driverVersion_ { 255 };
    BusBindings bindings_;
};
