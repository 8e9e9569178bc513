#pragma once

#include <array>
#include <cstdint>

#include <wx/object.h>
#include <wx/string.h>

// A server's changed settings.
class ServerConfigChangedEvent : public wxObject {
public:
    ServerConfigChangedEvent() = default;

    std::uint16_t connectionId = 0;
    wxString serverName;
    wxString serverText; // the server serial as the message carries it
    std::uint8_t skylaneAvailable = 0;
    std::uint8_t skylaneEnabled = 0;
    std::array<std::uint8_t, 16> skylaneId {};
    std::array<std::uint8_t, 4> skylanePin {};
    std::uint8_t skylaneAuthorized = 0;
};
