#pragma once

#include <condition_variable>
#include <cstddef> // for std::size_t
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Mutex.h"
#include "ThreadAnnotations.h"

// The system's notification of newly connected video capture devices, one
// centre per process. Observers registered without a queue run on the
// thread that connects the device, as the system's own centre runs them.
// The simulated USB host connects the capture functions of the remote
// devices in use; tests connect their own. Safe from any thread.
class CaptureDeviceCenter {
public:
    struct CaptureDevice {
        std::string uniqueID;
        std::string localizedName;
        std::string manufacturer;
    };
    using Observer = std::function<void(const CaptureDevice& device)>;

    static CaptureDeviceCenter& instance();

    // The name under which the system announces a device: its localised
    // name, its manufacturer in parentheses and its unique id. Capture
    // kits name the device by the same text, so that one is found by the
    // other.
    [[nodiscard]] static std::string announcedName(const CaptureDevice& device);

    CaptureDeviceCenter(const CaptureDeviceCenter&) = delete;
    CaptureDeviceCenter& operator=(const CaptureDeviceCenter&) = delete;
    CaptureDeviceCenter(CaptureDeviceCenter&&) = delete;
    CaptureDeviceCenter& operator=(CaptureDeviceCenter&&) = delete;

    // --- driving the system side

    // The device is connected: it is listed, and every observer is told of
    // it on the calling thread, one after the other; returns when all have
    // run.
    void connectCaptureDevice(const CaptureDevice& device);
    // The device with that unique id goes; nobody is told, as no observer
    // here asks for removals. False when no such device is connected.
    bool disconnectCaptureDevice(const std::string& uniqueID);
    // The devices connected now, in connection order.
    [[nodiscard]] std::vector<CaptureDevice> connectedDevices() const;
    [[nodiscard]] std::size_t observers() const;

    // --- what a client calls

    // Returns the registration's token (never 0).
    [[nodiscard]] std::uint64_t addObserver(Observer observer);
    // When this returns the observer runs no more: a notification that is
    // running it on another thread is waited for, so that the client may
    // free what the observer uses. An observer must not remove itself.
    // False for an unknown token.
    bool removeObserver(std::uint64_t token);

private:
    CaptureDeviceCenter() = default;

    // lock order: mutex_ alone; a notification runs observers with no lock
    // held and counts itself in running_.
    mutable Mutex mutex_;
    std::condition_variable finished_;
    std::map<std::uint64_t, Observer> observers_ QV_GUARDED_BY(mutex_);
    std::vector<CaptureDevice> devices_ QV_GUARDED_BY(mutex_);
    std::size_t running_ QV_GUARDED_BY(mutex_) = 0; // notifications under way
    std::uint64_t lastToken_ QV_GUARDED_BY(mutex_) = 0;
};
