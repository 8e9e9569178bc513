#pragma once

#include <cstdint>

#include <wx/string.h>

#include "SerializablePayload.h"

// Switches one auto-use rule: for a whole server, a device, a port, or a
// device on a port.
class ToggleAutoUsePayload : public SerializablePayload {
public:
    ToggleAutoUsePayload() = default;

    [[nodiscard]] wxString toXML(int busId) const override;
    [[nodiscard]] bool fromXML(const wxString& xml) override;

    [[nodiscard]] bool operator==(const ToggleAutoUsePayload& other) const;

    wxString serverSerial; // the server of the rule
    wxString serverName;
    wxString serverInterfaceName;
    std::uint16_t idProduct = 0;
    std::uint16_t idVendor = 0;
    std::uint32_t address = 0;
    std::uint16_t connectionId = 0;
    std::uint8_t state
        = 0; // the device's state byte as its DeviceEvent reported it; 0 for rules about a whole server
};
