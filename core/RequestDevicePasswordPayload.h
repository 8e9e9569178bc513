#pragma once

#include <cstdint>

#include <wx/object.h>

// Asks the user for a device password.
class RequestDevicePasswordPayload : public wxObject {
public:
    RequestDevicePasswordPayload() = default;
    RequestDevicePasswordPayload(
        std::uint32_t address, std::uint16_t connectionId, std::uint8_t wrongPassword);

    std::uint32_t address = 0;
    std::uint16_t connectionId = 0;
    std::uint8_t wrongPassword = 0; // 1 after a wrong password, 0 when one is needed
};
