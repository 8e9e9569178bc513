#pragma once

#include <array>
#include <cstdint>

#include <wx/object.h>
#include <wx/string.h>

// A system device belongs to a remote device this client uses.
class OsDeviceBoundEventPayload : public wxObject {
public:
    OsDeviceBoundEventPayload() = default;
    OsDeviceBoundEventPayload(std::uint16_t connectionId, std::uint32_t address, std::uint16_t idVendor,
        std::uint16_t idProduct, const wxString& deviceSerial, const wxString& comPortName,
        const wxString& serverSerial, std::uint32_t parentHubAddress,
        std::array<std::uint8_t, 16> parentHubContainerID, std::uint8_t parentHubPort,
        std::uint8_t parentHubContainerIDPrefix);

    std::uint16_t connectionId = 0;
    std::uint32_t address = 0;
    std::uint16_t idVendor = 0;
    std::uint16_t idProduct = 0;
    wxString deviceSerial;
    wxString comPortName; // the system's name of the local device
    wxString serverSerial;
    std::uint32_t parentHubAddress = 0;
    std::array<std::uint8_t, 16> parentHubContainerID {};
    std::uint8_t parentHubPort = 0;
    std::uint8_t parentHubContainerIDPrefix = 0;
};
