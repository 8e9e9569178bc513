#pragma once

#include <cstdint>

#include <wx/string.h>

class DeviceTree;
class QVTreeCtrl;
class SetTreeItemAddBackgroundColourByVendorContainerPayload;

// Restyles one device item on request of another component that knows the
// device but not the tree: its background colour, font, note and image.
// Each command finds the first device item of the named device from the
// root and changes nothing when there is none. What a command sets on the
// item (colour, font, image) lives as long as the item, carried along when
// the item moves; the note is the record's and shows in the label.
// Main thread only.
class TreeAppearance {
public:
    // Both outlive this object.
    TreeAppearance(QVTreeCtrl& tree, DeviceTree& model);

    TreeAppearance(const TreeAppearance&) = delete;
    TreeAppearance& operator=(const TreeAppearance&) = delete;
    TreeAppearance(TreeAppearance&&) = delete;
    TreeAppearance& operator=(TreeAppearance&&) = delete;

    // The text is a packed colour in decimal: red in the low byte, then
    // green, then blue; the top byte is ignored.
    void setBackgroundColour(std::uint16_t connectionId, std::uint32_t address, const wxString& text);
    // The text is the toolkit's native font description ("Sans Bold 10" on
    // this desktop); one that does not parse leaves the tree's own font.
    void setFont(std::uint16_t connectionId, std::uint32_t address, const wxString& text);
    // Shown after the label; empty removes it.
    void setNote(std::uint16_t connectionId, std::uint32_t address, const wxString& text);
    // The text is an index of the tree's images in decimal; one outside the
    // list changes nothing.
    void setImage(std::uint16_t connectionId, std::uint32_t address, const wxString& text);
    // Adds the payload's colour to the background of the first item with
    // that container id, in unsigned 32-bit arithmetic on the packed value,
    // so a channel that overflows carries into the next.
    void addBackgroundColour(const SetTreeItemAddBackgroundColourByVendorContainerPayload& request);

    // The text read as the C library's atoi reads it: leading white space,
    // an optional sign, decimal digits, the rest ignored, 0 without digits.
    // A number beyond the 32-bit range reads as the nearest 32-bit value.
    [[nodiscard]] static std::int32_t readNumber(const wxString& text);

private:
    QVTreeCtrl& tree_;
    DeviceTree& model_;
};
