#pragma once

#include <cstdint>

#include <wx/object.h>
#include <wx/string.h>
#include <wx/event.h>
#include <wx/weakref.h>

// Asks the user for a device's nickname; the answer is posted as a
// SetDeviceNicknamePayload.
class DisplayNicknameChangeDialogPayload : public wxObject {
public:
    DisplayNicknameChangeDialogPayload() = default;

    wxString currentName; // offered for editing
    wxString prompt; // already translated
    std::uint16_t connectionId = 0;
    std::uint32_t address = 0;
    std::uint16_t idVendor = 0;
    std::uint16_t idProduct = 0;
    wxString deviceSerial;
    bool badSerial = false; // the serial cannot identify the device: tie the nickname to the address
    // The window to parent the entry dialog. The prompt runs after the
    // post, when the window that asked (a KVM viewer whose target went)
    // may be gone: then it has no parent. Held as the event handler every
    // window is, which this library without windows knows. Set and read on
    // the main thread only.
    wxWeakRef<wxEvtHandler> window;
};
