#include "OSXOSEventHelper.h"

#include <array>
#include <condition_variable>
#include <cstddef> // for std::size_t
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include <wx/log.h>
#include <wx/string.h>

#include "Bus.h"
#include "CaptureDeviceCenter.h"
#include "ErrorNumberParts.h"
#include "HidRegistry.h"
#include "LogFront.h"
#include "LoggedThread.h"
#include "Mutex.h"
#include "MutexLock.h"
#include "NotificationPort.h"
#include "OSDeviceAddedPayload.h"
#include "Pasteboard.h"
#include "SerialRegistry.h"
#include "SerialService.h"
#include "SerialServiceIterator.h"
#include "ThreadAnnotations.h"
#include "VirtualPortRegistry.h"

namespace {

// A call-out device path longer than this is not reported; the system's
// own paths are far shorter.
constexpr std::size_t kCalloutDeviceLimit = 256;
// How many characters of a capture device's unique id hold its location.
constexpr std::size_t kLocationDigits = 10;
// A virtual port's location id holds its controller's in the high 16 bits.
constexpr std::uint32_t kControllerLocationMask = 0xFFFF0000u;

std::uint32_t controllerLocationOf(std::uint64_t portLocation)
{
    return static_cast<std::uint32_t>(portLocation) & kControllerLocationMask;
}

// The location a capture device's unique id begins with: up to ten
// characters read as a hexadecimal number, "0x" allowed in front. Nothing
// when they do not begin with a hexadecimal digit.
std::optional<std::uint64_t> locationOf(std::string_view uniqueID)
{
    std::string_view digits = uniqueID.substr(0, kLocationDigits);
    if (digits.starts_with("0x") || digits.starts_with("0X"))
        digits.remove_prefix(2);
    std::uint64_t value = 0;
    std::size_t used = 0;
    for (const char c : digits) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            break;
        value = value * 16 + digit;
        ++used;
    }
    if (used == 0)
        return std::nullopt;
    return value;
}

// The port number of a virtual port whose location matches; nothing when
// the port has no usable number.
std::optional<std::uint8_t> portNumberOf(const VirtualPortRegistry::Properties& port)
{
    const auto& number = port.port ? port.port : port.usbPortNumber;
    if (!number || number->empty())
        return std::nullopt;
    return number->front();
}

void handleCaptureDeviceConnected(const CaptureDeviceCenter::CaptureDevice& device)
{
    const std::optional<std::uint64_t> location = locationOf(device.uniqueID);
    if (!location || *location == 0)
        return;

    std::optional<std::uint8_t> portNumber;
    std::uint32_t controllerLocation = 0;
    for (const VirtualPortRegistry::Properties& port : VirtualPortRegistry::instance().virtualPorts()) {
        if ((port.locationId & 0xffffffffu) != *location)
            continue;
        if (!port.port && !port.usbPortNumber) {
            // Logged under the name the system gives the observer's block,
            // which is what readers of this log know it by.
            LogFront::write(wxLOG_Error, "Did not find the virtual port the KVM Video is attached to!",
                wxLogRecordInfo(__FILE__, __LINE__, "startOSXVideoListener_block_invoke", wxLOG_COMPONENT));
            continue;
        }
        portNumber = portNumberOf(port);
        if (portNumber) {
            controllerLocation = controllerLocationOf(port.locationId);
            break;
        }
    }
    if (!portNumber)
        return;

    OSDeviceAddedPayload added;
    added.name = wxString::FromUTF8(CaptureDeviceCenter::announcedName(device));
    added.port = *portNumber;
    added.controllerLocation = controllerLocation;
    Bus::post(BUS_OS_VIDEO_DEVICE_ADDED, added);
}

// The serial watcher publishes its port here while it turns it, so that a
// stop can wake it; cleared before the port goes.
Mutex serialPortMutex;
NotificationPort* serialWatcherPort QV_GUARDED_BY(serialPortMutex) = nullptr;
std::thread serialWatcherThread;

Mutex clipboardMutex;
std::condition_variable clipboardStopped;
std::thread clipboardWatcherThread;

void publishSerialWatcherPort(NotificationPort* port)
{
    MutexLock lock(serialPortMutex);
    serialWatcherPort = port;
}

} // namespace

std::atomic<bool> OSXOSEventHelper::stopSerialListener { false };
std::atomic<std::uint64_t> OSXOSEventHelper::videoObserverToken { 0 };
std::atomic<bool> OSXOSEventHelper::stopClipboardWatcher { false };
std::atomic<std::int32_t> OSXOSEventHelper::lastClipboardChangeCount { 0 };
std::chrono::milliseconds OSXOSEventHelper::watcherTurn { std::chrono::seconds { 1 } };

void OSXOSEventHelper::startSerialWatcher()
{
    if (serialWatcherThread.joinable())
        return;
    stopSerialListener.store(false);
    serialWatcherThread = startLoggedThread(&OSXOSEventHelper::serialListenerThreadRoutine);
}

void OSXOSEventHelper::stopSerialWatcher()
{
    {
        // Set under the lock the watcher publishes its port with: either it
        // has published and is woken here, or it tests the flag after this.
        MutexLock lock(serialPortMutex);
        stopSerialListener.store(true);
        if (serialWatcherPort)
            serialWatcherPort->wakeUp();
    }
    if (serialWatcherThread.joinable())
        serialWatcherThread.join();
}

void OSXOSEventHelper::serialListenerThreadRoutine()
{
    // The registration lives as long as the port: destroying the port at
    // the end ends it, with any arrival still waiting in it.
    auto port = std::make_shared<NotificationPort>();
    publishSerialWatcherPort(port.get());

    SerialServiceIterator iterator;
    const std::int32_t result = SerialRegistry::instance().addFirstMatchNotification(
        port, &OSXOSEventHelper::serialDeviceAdded, nullptr, &iterator);
    if (result != 0) {
        const ErrorNumberParts parts = partsOf(result);
        QV_LOG_INFO("Error (0x%02x, 0x%04x, 0x%04x) setting up serial device connected notification",
            parts.system, parts.subsystem, parts.code);
    } else {
        // Reports the ports present now and arms the notification for the
        // ones still to come.
        serialDeviceAdded(nullptr, iterator);
        while (!stopSerialListener)
            port->runFor(watcherTurn);
    }

    publishSerialWatcherPort(nullptr);
}

void OSXOSEventHelper::serialDeviceAdded(void*, SerialServiceIterator& iterator)
{
    while (const SerialService service = iterator.next()) {
        std::array<char, kCalloutDeviceLimit + 1> path {};
        if (SerialRegistry::instance().calloutDevice(service, path) != 0)
            continue;
        OSDeviceAddedPayload added;
        added.name = wxString::FromUTF8(path.data());
        added.port = findVirtualDeviceAddress(service);
        // Together with the port, the controller tells which used device
        // this is: each of the client's controllers has a port of that
        // number.
        added.controllerLocation = added.port == 0
            ? 0
            : controllerLocationOf(SerialRegistry::instance().virtualPortLocation(service));
        Bus::post(BUS_OS_SERIAL_DEVICE_ADDED, added);
    }
}

std::uint8_t OSXOSEventHelper::findVirtualDeviceAddress(const SerialService& entry)
{
    return SerialRegistry::instance().virtualPortAddress(entry);
}

void OSXOSEventHelper::startOSXVideoListener()
{
    if (videoObserverToken != 0)
        return;
    videoObserverToken = CaptureDeviceCenter::instance().addObserver(&handleCaptureDeviceConnected);
}

void OSXOSEventHelper::stopOSXVideoListener()
{
    if (const std::uint64_t token = videoObserverToken.exchange(0))
        CaptureDeviceCenter::instance().removeObserver(token);
}

void OSXOSEventHelper::startClipboardWatcherThread()
{
    if (clipboardWatcherThread.joinable())
        return;
    stopClipboardWatcher.store(false);
    lastClipboardChangeCount.store(Pasteboard::instance().changeCount());
    clipboardWatcherThread = startLoggedThread(&OSXOSEventHelper::clipboardWatcherThreadRoutine);
}

void OSXOSEventHelper::stopClipboardWatcherThread()
{
    {
        // Under the watcher's lock, so that the flag cannot change between
        // its test and its wait.
        MutexLock lock(clipboardMutex);
        stopClipboardWatcher.store(true);
    }
    clipboardStopped.notify_all();
    if (clipboardWatcherThread.joinable())
        clipboardWatcherThread.join();
}

void OSXOSEventHelper::clipboardWatcherThreadRoutine()
{
    for (;;) {
        {
            MutexLock lock(clipboardMutex);
            if (stopClipboardWatcher)
                return;
        }
        const std::int32_t count = Pasteboard::instance().changeCount();
        if (count != lastClipboardChangeCount) {
            Bus::post(BUS_CLIPBOARD_CHANGED);
            lastClipboardChangeCount.store(count);
        }
        MutexLock lock(clipboardMutex);
        if (lock.waitFor(clipboardStopped, watcherTurn, [] { return stopClipboardWatcher.load(); }))
            return;
    }
}

std::uint8_t OSXOSEventHelper::findVirtualPortUSBAddress(const HidService& service)
{
    return HidRegistry::instance().virtualPortAddress(service);
}
