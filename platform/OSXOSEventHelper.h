#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

class HidService;
class SerialService;
class SerialServiceIterator;

// The operating-system watchers that tell the rest of the system about
// devices the client has attached: serial ports and video capture devices
// (started by the controller, so they run in the windowed client and in the
// service) and clipboard changes (started by the windowed controller). Each
// watcher touches only its own values below and the platform; results leave
// it only as bus events for the main thread.
//
// The start and stop functions are for the owners and run on the main
// thread; a start while the watcher runs does nothing.
class OSXOSEventHelper {
public:
    OSXOSEventHelper() = delete;

    // Set to stop the serial watcher thread.
    static std::atomic<bool> stopSerialListener;
    // The registration of the video-device observer; 0 when none.
    static std::atomic<std::uint64_t> videoObserverToken;
    // Set to stop the clipboard watcher thread.
    static std::atomic<bool> stopClipboardWatcher;
    // The clipboard's change count last seen.
    static std::atomic<std::int32_t> lastClipboardChangeCount;

    // How long a watcher waits between looks at its stop flag. A stop wakes
    // it at once, so this bounds only a lost wake-up; tests lengthen it to
    // show that the stop does the waking. Set it while no watcher runs.
    static std::chrono::milliseconds watcherTurn;

    // Clears stopSerialListener and starts the serial watcher thread.
    static void startSerialWatcher();
    // Sets stopSerialListener, wakes the watcher and joins it.
    static void stopSerialWatcher();
    static void serialListenerThreadRoutine();
    // The serial matching notification: reports every port waiting in the
    // iterator and so arms it for the next.
    static void serialDeviceAdded(void* reference, SerialServiceIterator& iterator);
    // The USB address of the device a serial port belongs to when that
    // device hangs under one of this client's virtual host controllers; 0
    // when it does not.
    [[nodiscard]] static std::uint8_t findVirtualDeviceAddress(const SerialService& entry);

    // Registers the video-device observer and keeps its token.
    static void startOSXVideoListener();
    // Removes the observer when one is registered; when this returns the
    // observer posts no more.
    static void stopOSXVideoListener();

    // Clears stopClipboardWatcher, takes the clipboard's change count as
    // seen and starts the clipboard watcher thread.
    static void startClipboardWatcherThread();
    // Sets stopClipboardWatcher, wakes the watcher and joins it.
    static void stopClipboardWatcherThread();
    static void clipboardWatcherThreadRoutine();

    // The USB address of the device the service belongs to, when that
    // device hangs under one of this client's virtual host controllers;
    // 0 when it does not (a keyboard plugged into the machine itself).
    [[nodiscard]] static std::uint8_t findVirtualPortUSBAddress(const HidService& service);
};
