#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <vector>

#include "Mutex.h"
#include "PowerMessage.h"
#include "PowerRegistration.h"
#include "ThreadAnnotations.h"

class NotificationPort;

// The system's side of power notifications, one per process. This machine
// has no power events for clients to register with, so the process drives
// them itself: a test (or whatever watches the real sleep signal) delivers
// a notification to every registered client and watches the
// acknowledgements come back. Every operation is safe from any thread.
class SystemPower {
public:
    struct Acknowledgement {
        std::uint32_t rootConnection = 0;
        std::intptr_t argument = 0;

        bool operator==(const Acknowledgement&) const = default;
    };

    static SystemPower& instance();

    SystemPower(const SystemPower&) = delete;
    SystemPower& operator=(const SystemPower&) = delete;
    SystemPower(SystemPower&&) = delete;
    SystemPower& operator=(SystemPower&&) = delete;

    // --- driving the system side

    // Leaves the notification at the port of every client registered now.
    void deliver(PowerMessage message, std::intptr_t argument);
    // The next registration is refused (root connection 0); later ones are
    // not.
    void failNextRegistration();
    // How many clients are registered.
    [[nodiscard]] std::size_t registrations() const;
    // The acknowledgements so far, oldest first.
    [[nodiscard]] std::vector<Acknowledgement> acknowledgements() const;
    // Waits at most timeout for an acknowledgement of argument; true once
    // one has come (also when it came before the call).
    [[nodiscard]] bool waitForAcknowledgement(
        std::intptr_t argument, std::chrono::milliseconds timeout) const;
    // Forgets the acknowledgements and a pending refusal; registrations stay.
    void reset();

    // --- what a registered client calls

    // Lets a sleep go ahead. An argument acknowledged on a connection that
    // is not open (never was, or deregistered) is ignored, as the system
    // would.
    void allowPowerChange(std::uint32_t rootConnection, std::intptr_t argument);

private:
    friend class PowerRegistration;

    struct Client {
        std::uint32_t rootConnection = 0;
        std::weak_ptr<NotificationPort> port;
        void* reference = nullptr;
        PowerRegistration::Callback callback = nullptr;
    };

    SystemPower() = default;

    // 0 when refused.
    std::uint32_t add(
        const std::shared_ptr<NotificationPort>& port, void* reference, PowerRegistration::Callback callback);
    void remove(std::uint32_t rootConnection);

    // lock order: mutex_ before the mutex of a NotificationPort.
    mutable Mutex mutex_;
    mutable std::condition_variable acknowledged_;
    std::vector<Client> clients_ QV_GUARDED_BY(mutex_);
    std::vector<Acknowledgement> acknowledgements_ QV_GUARDED_BY(mutex_);
    std::uint32_t lastRootConnection_ QV_GUARDED_BY(mutex_) = 0;
    bool refuseNext_ QV_GUARDED_BY(mutex_) = false;
};
