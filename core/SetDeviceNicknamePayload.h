#pragma once

#include <cstdint>

#include <wx/string.h>

#include "SerializablePayload.h"

// A new nickname for a device, named by address and connection or by vendor,
// product and serial.
class SetDeviceNicknamePayload : public SerializablePayload {
public:
    SetDeviceNicknamePayload() = default;

    [[nodiscard]] wxString toXML(int busId) const override;
    [[nodiscard]] bool fromXML(const wxString& xml) override;

    [[nodiscard]] bool operator==(const SetDeviceNicknamePayload& other) const;

    std::uint32_t address = 0;
    std::uint16_t connectionId = 0;
    std::uint16_t idVendor = 0;
    std::uint16_t idProduct = 0;
    wxString deviceSerial;
    wxString nickname;
};
