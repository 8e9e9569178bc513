#pragma once

#include <cstdint>
#include <vector>

#include <wx/object.h>
#include <wx/string.h>

// The server's administration package, opaque here, with the connection it
// came from. Copies own their bytes.
class StartServerAdminPayload : public wxObject {
public:
    StartServerAdminPayload() = default;

    [[nodiscard]] std::int32_t length() const { return static_cast<std::int32_t>(data.size()); }

    std::vector<std::uint8_t> data;
    std::int32_t connectionId = 0;
    wxString serverName;
    // Where this client reached the server ("host:port"), which the
    // password prompt shows beside the name the server gives itself.
    wxString serverAddress;
};
