#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "EndpointSlot.h"

class IOUSBHostCIDeviceStateMachine;
class IOUSBHostCIPortStateMachine;

// One port of a virtual host controller and the remote device bound to it.
struct PortRecord {
    static constexpr std::size_t kEndpointNumbers = 18; // USB uses 0 to 15

    std::uint16_t connectionId = 0;
    std::uint32_t deviceAddress = 0; // the device's address on its server
    // Link state in bits 4-7, speed in bits 8-10; the port is free while
    // the speed is 0.
    std::uint32_t portStatus = 0;
    // From the bind that gave the port its device to that device's unbind.
    // The numbers above outlive the unbind while the system tears the
    // device down, so they alone cannot tell a later unbind of the same
    // device which port it holds now.
    bool bound = false;
    // Owned by the controller; stored by port power-on.
    IOUSBHostCIPortStateMachine* portStateMachine = nullptr;
    // The system's device on the port, between device create and destroy.
    std::shared_ptr<IOUSBHostCIDeviceStateMachine> deviceStateMachine;
    // By direction (0 OUT, 1 IN) and endpoint number.
    std::array<std::array<EndpointSlot, kEndpointNumbers>, 2> endpoints;

    static constexpr std::uint32_t kLinkStateShift = 4;
    static constexpr std::uint32_t kLinkStateMask = 0xFu << kLinkStateShift;
    static constexpr std::uint32_t kSpeedShift = 8;
    static constexpr std::uint32_t kSpeedMask = 0x7u << kSpeedShift;

    [[nodiscard]] std::uint8_t linkState() const
    {
        return static_cast<std::uint8_t>((portStatus & kLinkStateMask) >> kLinkStateShift);
    }
    [[nodiscard]] std::uint8_t speed() const
    {
        return static_cast<std::uint8_t>((portStatus & kSpeedMask) >> kSpeedShift);
    }
};
