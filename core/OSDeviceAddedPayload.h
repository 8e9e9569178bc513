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
    // The location id of that port's controller (the high 16 bits of the
    // port's location id), 0 when the device is not on one of ours.
    std::uint32_t controllerLocation = 0;
};
