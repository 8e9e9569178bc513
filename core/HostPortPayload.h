#pragma once

#include <cstdint>

#include <wx/string.h>

#include "SerializablePayload.h"

// A server's host and port, as in the manual server list.
class HostPortPayload : public SerializablePayload {
public:
    HostPortPayload() = default;
    HostPortPayload(const wxString& host, std::int32_t port);

    [[nodiscard]] wxString toXML(int busId) const override;
    [[nodiscard]] bool fromXML(const wxString& xml) override;

    [[nodiscard]] bool operator==(const HostPortPayload& other) const;

    wxString host;
    std::int32_t port = 0;
};
