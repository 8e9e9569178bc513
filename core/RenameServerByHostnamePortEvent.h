#pragma once

#include <cstdint>

#include <wx/object.h>
#include <wx/string.h>

// Renames the server reached at a host and port.
class RenameServerByHostnamePortEvent : public wxObject {
public:
    RenameServerByHostnamePortEvent() = default;

    wxString host;
    std::int64_t port = 0;
    wxString serverName;
};
