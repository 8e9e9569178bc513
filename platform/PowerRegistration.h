#pragma once

#include <cstdint>
#include <memory>

#include "PowerMessage.h"

class NotificationPort;

// One client's registration for system power notifications. The callback
// runs on the thread that turns the registration's port, with the reference
// given here and the message's argument, which an acknowledgement passes
// back (SystemPower::allowPowerChange).
class PowerRegistration {
public:
    using Callback = void (*)(void* reference, PowerMessage message, std::intptr_t argument);

    // Registers; rootConnection() is 0 when the system refused.
    PowerRegistration(void* reference, Callback callback);
    // Deregisters when that has not been done.
    ~PowerRegistration();

    PowerRegistration(const PowerRegistration&) = delete;
    PowerRegistration& operator=(const PowerRegistration&) = delete;
    PowerRegistration(PowerRegistration&&) = delete;
    PowerRegistration& operator=(PowerRegistration&&) = delete;

    // The root power connection through which the client acknowledges;
    // 0 when registration failed or after deregister().
    [[nodiscard]] std::uint32_t rootConnection() const { return rootConnection_; }

    // Where the notifications wait; turn it with runFor on the thread that
    // is to run the callback. Null when registration failed.
    [[nodiscard]] NotificationPort* port() const { return port_.get(); }

    // Stops the notifications, closes the root connection and drops the
    // port with whatever still waits in it.
    void deregister();

private:
    std::shared_ptr<NotificationPort> port_;
    std::uint32_t rootConnection_ = 0;
};
