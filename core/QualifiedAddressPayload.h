#pragma once

#include <cstdint>

#include <wx/string.h>

#include "SerializablePayload.h"

// The reference to one device on one server; most device commands carry it.
class QualifiedAddressPayload : public SerializablePayload {
public:
    QualifiedAddressPayload() = default;
    QualifiedAddressPayload(std::uint32_t address, std::uint16_t connectionId);

    [[nodiscard]] wxString toXML(int busId) const override;
    [[nodiscard]] bool fromXML(const wxString& xml) override;

    [[nodiscard]] bool operator==(const QualifiedAddressPayload& other) const;

    std::uint32_t address = 0; // the server's number of the device
    std::uint16_t connectionId = 0; // the connection to the device's server
};
