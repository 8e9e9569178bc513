#pragma once

#include <cstdint>

#include <wx/string.h>

#include "SerializablePayload.h"

// A rule that hides a device on one server.
class IgnoreDevicePayload : public SerializablePayload {
public:
    IgnoreDevicePayload() = default;

    [[nodiscard]] wxString toXML(int busId) const override;
    [[nodiscard]] bool fromXML(const wxString& xml) override;

    [[nodiscard]] bool operator==(const IgnoreDevicePayload& other) const;

    std::uint16_t idVendor = 0;
    std::uint16_t idProduct = 0;
    std::uint16_t connectionId = 0;
    wxString deviceSerial;
    bool qualifyBySerial = false; // the rule covers only the device with this serial
};
