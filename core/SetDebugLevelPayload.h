#pragma once

#include <cstdint>

#include <wx/object.h>
#include <wx/string.h>

// Switches debug logging of the driver or a connection.
class SetDebugLevelPayload : public wxObject {
public:
    SetDebugLevelPayload() = default;

    std::uint8_t level = 0; // 1 on, 0 off
    wxString marker; // the time stamp that marks lines logged while debug mode was on
};
