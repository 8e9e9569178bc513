#pragma once

#include <cstdint>

#include <wx/object.h>
#include <wx/string.h>

class WXDLLIMPEXP_FWD_CORE wxWindow;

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
    wxWindow* window = nullptr; // parent of the entry dialog
};
