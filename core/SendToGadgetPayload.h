#pragma once

#include <cstdint>

#include <wx/string.h>

#include "SerializablePayload.h"

// Hands a device over to another client of its server.
class SendToGadgetPayload : public SerializablePayload {
public:
    SendToGadgetPayload() = default;

    [[nodiscard]] wxString toXML(int busId) const override;
    [[nodiscard]] bool fromXML(const wxString& xml) override;

    [[nodiscard]] bool operator==(const SendToGadgetPayload& other) const;

    std::uint32_t address = 0;
    std::uint16_t myConnectionId = 0; // this client's connection to the device's server
    std::uint16_t targetConnectionId = 0; // the server's number of the client that is to receive the device
};
