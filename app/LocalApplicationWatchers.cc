// The operating-system watchers of LocalApplication: the sleep and HID watcher threads and their callbacks.

#include "LocalApplication.h"

#include <array>
#include <map>

#include <wx/log.h>

#include "Bus.h"
#include "ErrorNumberParts.h"
#include "HidService.h"
#include "HidServiceIterator.h"
#include "LogFront.h"
#include "LoggedThread.h"
#include "MutexLock.h"
#include "NotificationPort.h"
#include "OSDeviceAddedPayload.h"
#include "OSXOSEventHelper.h"
#include "PowerRegistration.h"
#include "SystemPower.h"

namespace {

// The registry path of a service in the service plane, read into a zeroed
// buffer of the size the system's paths are limited to: a path the system
// cannot supply leaves the text empty.
wxString registryPathOf(const HidService& service)
{
    std::array<char, 1024> path {};
    if (HidRegistry::instance().registryPath(service, path) != 0)
        return {};
    return wxString::FromUTF8(path.data());
}

} // namespace

// What one run of the HID watcher keeps: its port, and the holders of the
// interest notifications still armed. Each holder is freed when its device
// goes; those still armed when the watcher stops are released and freed by
// the watcher, so that neither the holders nor the registrations outlive it.
struct LocalApplication::HidWatch {
    std::shared_ptr<NotificationPort> port;
    std::map<const InterestHolder*, std::unique_ptr<InterestHolder>> holders;
};

// Where the system puts a device's interest notification, and the
// reference its callback gets.
struct LocalApplication::InterestHolder {
    std::uint32_t notification = 0;
    HidWatch* watch = nullptr;
};

void LocalApplication::publishWatcherPort(WatcherSlot slot, NotificationPort* port)
{
    MutexLock lock(watcherPortsMutex_);
    (slot == WatcherSlot::Sleep ? sleepWatcherPort_ : hidWatcherPort_) = port;
}

void LocalApplication::startHidWatcher()
{
    if (hidWatcherThread.joinable())
        return;
    stopHidWatcher.exchange(false);
    hidWatcherThread = startLoggedThread(&LocalApplication::hidDetectionThreadRoutine, this);
}

void LocalApplication::stopWatchers()
{
    stopSleepWatcher.exchange(true);
    stopHidWatcher.exchange(true);
    {
        // A watcher tests its flag between turns; waking its port ends the
        // turn it is in, so the joins below need not wait that turn out.
        MutexLock lock(watcherPortsMutex_);
        if (sleepWatcherPort_)
            sleepWatcherPort_->wakeUp();
        if (hidWatcherPort_)
            hidWatcherPort_->wakeUp();
    }
    if (sleepWatcherThread.joinable())
        sleepWatcherThread.join();
    if (hidWatcherThread.joinable())
        hidWatcherThread.join();
}

void LocalApplication::sleepDetectionThreadRoutine(LocalApplication* application)
{
    PowerRegistration registration(application, &LocalApplication::systemPowerCallback);
    application->powerConnection = registration.rootConnection();
    if (application->powerConnection == 0) {
        QV_LOG_INFO("IORegisterForSystemPower failed, sleep/wake detection not available");
        return;
    }

    // Published before the flag is tested: a stop request that comes after
    // the test finds the port and wakes the turn.
    application->publishWatcherPort(WatcherSlot::Sleep, registration.port());
    while (!application->stopSleepWatcher)
        registration.port()->runFor(kWatcherTurn);
    application->publishWatcherPort(WatcherSlot::Sleep, nullptr);

    registration.deregister();
    application->powerConnection = 0;
}

void LocalApplication::systemPowerCallback(void* reference, PowerMessage message, std::intptr_t argument)
{
    auto* application = static_cast<LocalApplication*>(reference);
    switch (message) {
    case PowerMessage::SystemHasPoweredOn:
        Bus::post(BUS_SYSTEM_POWERED_ON);
        break;
    case PowerMessage::SystemWillSleep:
        Bus::post(BUS_SYSTEM_WILL_SLEEP);
        Bus::post(BUS_DISCONNECT_ALL);
        // The main thread tells every connection to disconnect meanwhile;
        // the system waits for the acknowledgement before it sleeps.
        application->services_.sleepFunction(kSleepAcknowledgeDelay);
        SystemPower::instance().allowPowerChange(application->powerConnection, argument);
        break;
    case PowerMessage::CanSystemSleep:
        SystemPower::instance().allowPowerChange(application->powerConnection, argument);
        break;
    case PowerMessage::Other:
        // Not ours to acknowledge.
        break;
    }
}

void LocalApplication::hidDetectionThreadRoutine(LocalApplication* application)
{
    HidWatch watch;
    watch.port = std::make_shared<NotificationPort>();
    application->publishWatcherPort(WatcherSlot::Hid, watch.port.get());

    HidServiceIterator iterator;
    const std::int32_t result = HidRegistry::instance().addFirstMatchNotification(
        watch.port, &LocalApplication::hidDeviceAdded, &watch, &iterator);
    if (result != 0) {
        const ErrorNumberParts parts = partsOf(result);
        QV_LOG_INFO("Error (0x%02x, 0x%04x, 0x%04x) setting up USB device connected notification",
            parts.system, parts.subsystem, parts.code);
    } else {
        // Reports the devices present now and arms the notification for the
        // ones still to come.
        hidDeviceAdded(&watch, iterator);
        while (!application->stopHidWatcher)
            watch.port->runFor(kWatcherTurn);
    }

    application->publishWatcherPort(WatcherSlot::Hid, nullptr);
    for (const auto& [key, holder] : watch.holders) {
        if (const std::int32_t released = HidRegistry::instance().releaseNotification(holder->notification)) {
            const ErrorNumberParts parts = partsOf(released);
            QV_LOG_INFO("Error (0x%02x, 0x%04x, 0x%04x) releasing HID device notification on stop",
                parts.system, parts.subsystem, parts.code);
        }
    }
    // The port goes first, with any removal still waiting in it, so that no
    // delivery can reach a freed holder.
    watch.port.reset();
    watch.holders.clear();
}

void LocalApplication::hidDeviceAdded(void* reference, HidServiceIterator& iterator)
{
    auto* watch = static_cast<HidWatch*>(reference);
    HidRegistry& registry = HidRegistry::instance();
    while (const HidService service = iterator.next()) {
        auto holder = std::make_unique<InterestHolder>(InterestHolder { .notification = 0, .watch = watch });
        const std::int32_t result = registry.addInterestNotification(
            watch->port, service, &LocalApplication::deviceNotification, holder.get(), &holder->notification);
        if (result != 0) {
            // Neither its arrival nor its removal will be reported.
            const ErrorNumberParts parts = partsOf(result);
            QV_LOG_INFO("Error (0x%02x, 0x%04x, 0x%04x) trying to add, remove USB device listener",
                parts.system, parts.subsystem, parts.code);
            continue;
        }
        const InterestHolder* key = holder.get();
        watch->holders.emplace(key, std::move(holder));

        OSDeviceAddedPayload added;
        added.name = registryPathOf(service);
        added.port = OSXOSEventHelper::findVirtualPortUSBAddress(service);
        Bus::post(BUS_OS_HID_DEVICE_ADDED, added);
    }
}

void LocalApplication::deviceNotification(
    void* reference, const HidService& service, HidRegistry::Message message, std::intptr_t)
{
    if (message != HidRegistry::Message::ServiceIsTerminated)
        return;
    Bus::postString(BUS_OS_HID_DEVICE_REMOVED, registryPathOf(service));

    auto* holder = static_cast<InterestHolder*>(reference);
    if (const std::int32_t result = HidRegistry::instance().releaseNotification(holder->notification)) {
        const ErrorNumberParts parts = partsOf(result);
        QV_LOG_INFO("Error (0x%02x, 0x%04x, 0x%04x) releasing HID device notification on remove",
            parts.system, parts.subsystem, parts.code);
    }
    holder->watch->holders.erase(holder);
}
