#pragma once

#include <cstdint>

#include "IOUSBHostCIStateMachine.h"

// The state machine of one port: whether it has power, whether a device is
// connected, and the link state and speed the controller last reported.
// Connecting and disconnecting are what the system enumerates and tears
// down devices on.
class IOUSBHostCIPortStateMachine : public IOUSBHostCIStateMachine {
public:
    IOUSBHostCIPortStateMachine(SimulatedHostController& host, std::uint8_t port);

    [[nodiscard]] std::uint8_t portNumber() const { return port_; }

    void setPowered(bool powered);
    [[nodiscard]] bool powered() const;
    // The controller reports a device attached to or gone from the port.
    void setConnected(bool connected);
    [[nodiscard]] bool connected() const;
    // Link state and speed as the port status word holds them; fails while
    // the port has no power.
    [[nodiscard]] bool updateLinkState(
        std::uint8_t linkState, std::uint8_t speed, bool inhibitLinkStateChange, IOUSBHostError* error);
    [[nodiscard]] std::uint8_t linkState() const;
    [[nodiscard]] std::uint8_t speed() const;
    // The same, for the system's side, which holds the controller's mutex.
    [[nodiscard]] std::uint8_t speedLocked() const { return speed_; }

protected:
    [[nodiscard]] bool addresses(const IOUSBHostCIMessage& command) const override;
    [[nodiscard]] bool acceptsLocked(const IOUSBHostCIMessage& command) const override;
    [[nodiscard]] const char* kind() const override { return "port"; }

private:
    const std::uint8_t port_;
    // Guarded by the controller's mutex.
    bool powered_ = false;
    bool connected_ = false;
    std::uint8_t linkState_ = 0;
    std::uint8_t speed_ = 0;
};
