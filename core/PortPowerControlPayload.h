#pragma once

#include <cstdint>

#include <wx/object.h>

// Switches the power of the hub port a device sits on.
class PortPowerControlPayload : public wxObject {
public:
    PortPowerControlPayload() = default;
    PortPowerControlPayload(std::uint32_t address, std::uint16_t connectionId, std::uint8_t on);

    std::uint32_t address = 0;
    std::uint16_t connectionId = 0;
    std::uint8_t on = 0; // 1 on, 0 off
};
