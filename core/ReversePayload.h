#pragma once

#include <cstdint>

#include <wx/string.h>

#include "SerializablePayload.h"

// One entry of a server's list of clients it connects to by itself.
class ReversePayload : public SerializablePayload {
public:
    ReversePayload() = default;

    [[nodiscard]] wxString toXML(int busId) const override;
    [[nodiscard]] bool fromXML(const wxString& xml) override;

    [[nodiscard]] bool operator==(const ReversePayload& other) const;

    wxString serverSerial;
    wxString clientHost;
    std::int32_t clientPort = 0; // written as unsigned, as the server has always read it
};
