#pragma once

#include <cstdint>

#include <wx/object.h>
#include <wx/string.h>

// Saves the displayed frame of a KVM viewer.
class KVMIPTakeScreenshotEventPayload : public wxObject {
public:
    KVMIPTakeScreenshotEventPayload() = default;

    std::uint16_t connectionId = 0;
    std::uint32_t address = 0;
    wxString fileName; // the PNG file to write
};
