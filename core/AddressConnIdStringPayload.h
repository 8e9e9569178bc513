#pragma once

#include <cstdint>

#include <wx/string.h>

#include "SerializablePayload.h"

// A device and a text whose meaning depends on the bus id: a command or event
// text, a password, a nickname, an item colour, font, image or label, a file
// mask.
class AddressConnIdStringPayload : public SerializablePayload {
public:
    AddressConnIdStringPayload() = default;
    AddressConnIdStringPayload(std::uint32_t address, std::uint16_t connectionId, const wxString& string);

    [[nodiscard]] wxString toXML(int busId) const override;
    [[nodiscard]] bool fromXML(const wxString& xml) override;

    [[nodiscard]] bool operator==(const AddressConnIdStringPayload& other) const;

    std::uint32_t address = 0;
    std::uint16_t connectionId = 0;
    wxString string;
};
