#pragma once

#include <cstdint>

#include <wx/string.h>

#include "SerializablePayload.h"

// One measured ping time of a connection. Its XML carries no "eventId".
class ConnectionLatencyStatisticPayload : public SerializablePayload {
public:
    ConnectionLatencyStatisticPayload() = default;

    [[nodiscard]] wxString toXML(int busId) const override;
    [[nodiscard]] bool fromXML(const wxString& xml) override;

    [[nodiscard]] bool operator==(const ConnectionLatencyStatisticPayload& other) const;

    std::uint16_t connectionId = 0;
    float latency = 0.0F; // milliseconds
    wxString connectionName;
};
