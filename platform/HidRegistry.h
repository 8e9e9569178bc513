#pragma once

#include <cstddef> // for std::size_t
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "FirstMatchList.h"
#include "HidService.h"
#include "HidServiceIterator.h"
#include "Mutex.h"
#include "ThreadAnnotations.h"

// The system's registry of HID devices, one per process, with the arrival
// and removal notifications clients register for. This machine gives
// clients no such registry, so the process fills it itself: tests attach
// and detach devices, and the simulated USB host feeds it the HID devices
// of the remote devices in use. Every operation is safe from any thread.
//
// Operations that can fail return an error number, 0 for success, laid out
// as the system lays out its own: the system in bits 26 to 31, the
// subsystem in bits 14 to 25 and the code in bits 0 to 13.
class HidRegistry {
public:
    // What an interest notification says about its device.
    enum class Message : std::uint8_t {
        ServiceIsTerminated, // the device has gone
        Other,
    };

    // The operations that failWith can make fail.
    enum class Operation : std::uint8_t {
        FirstMatch, // addFirstMatchNotification
        Interest, // addInterestNotification
        Release, // releaseNotification
    };

    using MatchCallback = void (*)(void* reference, HidServiceIterator& iterator);
    using InterestCallback
        = void (*)(void* reference, const HidService& service, Message message, std::intptr_t argument);

    // The device is no longer attached.
    static constexpr std::int32_t kErrorNotAttached = static_cast<std::int32_t>(0xF8004001u);
    // No such notification (never registered, or released already).
    static constexpr std::int32_t kErrorNoNotification = static_cast<std::int32_t>(0xF8004002u);
    // The path does not fit the caller's buffer.
    static constexpr std::int32_t kErrorPathTooLong = static_cast<std::int32_t>(0xF8004003u);

    static HidRegistry& instance();

    HidRegistry(const HidRegistry&) = delete;
    HidRegistry& operator=(const HidRegistry&) = delete;
    HidRegistry(HidRegistry&&) = delete;
    HidRegistry& operator=(HidRegistry&&) = delete;

    // --- driving the system side

    // A HID device appears at path in the service plane; virtualPortAddress
    // is its USB address when it hangs under one of this client's virtual
    // host controllers, 0 when it is not ours. Returns its registry number
    // (never 0). Armed first-match registrations are notified.
    std::uint64_t attach(std::string path, std::uint8_t virtualPortAddress);
    // The device goes: its interest registrations are told the service is
    // terminated, and a first-match iterator that still held it drops it.
    // False when no such device is attached.
    bool detach(std::uint64_t id);
    // Makes every later call of the operation fail with errorNumber; 0 lets
    // it succeed again.
    void failWith(Operation operation, std::int32_t errorNumber);
    // How many first-match registrations are live (their port still exists).
    [[nodiscard]] std::size_t firstMatchRegistrations() const;
    // How many interest notifications are registered and not yet released.
    [[nodiscard]] std::size_t interestNotifications() const;
    // Forgets every device and interest notification without notifying
    // anyone, and every failure; first-match registrations stay.
    void reset();

    // --- what a client calls

    // Registers for HID devices as they first appear. On success *iterator
    // holds the devices attached now; later arrivals call back on port.
    [[nodiscard]] std::int32_t addFirstMatchNotification(const std::shared_ptr<NotificationPort>& port,
        MatchCallback callback, void* reference, HidServiceIterator* iterator);
    // Registers for news of one device; on success *notification is the
    // registration's handle (never 0), to be released when done.
    [[nodiscard]] std::int32_t addInterestNotification(const std::shared_ptr<NotificationPort>& port,
        const HidService& service, InterestCallback callback, void* reference, std::uint32_t* notification);
    [[nodiscard]] std::int32_t releaseNotification(std::uint32_t notification);
    // Writes the service's path in the service plane with its terminating
    // NUL into buffer. Fails, leaving buffer untouched, when the hold is
    // empty or the path does not fit.
    [[nodiscard]] std::int32_t registryPath(const HidService& service, std::span<char> buffer) const;
    // The USB address under one of this client's virtual host controllers;
    // 0 when the device is not behind one.
    [[nodiscard]] std::uint8_t virtualPortAddress(const HidService& service) const;

private:
    struct InterestRegistration {
        std::uint64_t deviceId = 0;
        std::weak_ptr<NotificationPort> port;
        InterestCallback callback = nullptr;
        void* reference = nullptr;
        HidService service;
    };

    HidRegistry() = default;

    [[nodiscard]] std::int32_t failureOf(Operation operation) const QV_REQUIRES(mutex_);

    // lock order: mutex_ before the locks of matches_.
    mutable Mutex mutex_;
    std::map<std::uint64_t, HidService> devices_ QV_GUARDED_BY(mutex_);
    FirstMatchList<HidService, HidServiceIterator> matches_ QV_GUARDED_BY(mutex_);
    std::map<std::uint32_t, InterestRegistration> interests_ QV_GUARDED_BY(mutex_);
    std::map<Operation, std::int32_t> failures_ QV_GUARDED_BY(mutex_);
    std::uint64_t lastDeviceId_ QV_GUARDED_BY(mutex_) = 0;
    std::uint32_t lastNotification_ QV_GUARDED_BY(mutex_) = 0;
};
