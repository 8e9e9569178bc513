#pragma once

#include <cstdint>

class HidService;

// Questions about operating-system devices that the watchers ask of the
// system registry.
class OSXOSEventHelper {
public:
    OSXOSEventHelper() = delete;

    // The USB address of the device the service belongs to, when that
    // device hangs under one of this client's virtual host controllers;
    // 0 when it does not (a keyboard plugged into the machine itself).
    [[nodiscard]] static std::uint8_t findVirtualPortUSBAddress(const HidService& service);
};
