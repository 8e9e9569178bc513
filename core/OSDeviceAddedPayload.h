#pragma once

#include <cstdint>

#include <wx/object.h>
#include <wx/string.h>

// A system device (serial port, video, HID or audio device) has appeared.
class OSDeviceAddedPayload : public wxObject {
public:
    OSDeviceAddedPayload() = default;

    wxString name; // the system's name for it
    std::uint16_t port = 0; // the virtual host controller port it appeared under
};
