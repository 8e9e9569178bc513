#pragma once

#include <array>
#include <cstdint>

#include <wx/object.h>

// Adds a colour to the tree items of one vendor's devices in one container.
class SetTreeItemAddBackgroundColourByVendorContainerPayload : public wxObject {
public:
    SetTreeItemAddBackgroundColourByVendorContainerPayload() = default;

    std::uint16_t idVendor = 0;
    std::array<std::uint8_t, 16> containerID {};
    std::uint8_t containerIDPrefix = 0;
    std::uint32_t colour = 0; // red in the low byte, then green, then blue
};
