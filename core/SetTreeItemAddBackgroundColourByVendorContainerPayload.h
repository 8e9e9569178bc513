#pragma once

#include <array>
#include <cstdint>

#include <wx/object.h>

// Adds a colour to the tree items of one vendor's devices in one container.
class SetTreeItemAddBackgroundColourByVendorContainerPayload : public wxObject {
public:
    SetTreeItemAddBackgroundColourByVendorContainerPayload() = default;

    // The server whose device it is: container ids are only unique on
    // one server, and the tree looks items up by connection.
    std::uint16_t connectionId = 0;
    std::uint16_t idVendor = 0;
    std::array<std::uint8_t, 16> containerID {};
    std::uint8_t containerIDPrefix = 0;
    std::uint32_t colour = 0; // added to the packed colour: red in the low byte, then green, then blue
};
