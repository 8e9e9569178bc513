#pragma once

#include <array>
#include <cstdint>

#include <wx/object.h>

// A report or request for the HID emulator dongle. A poster fills the
// fields its bus id uses and leaves the rest zero.
class KVMIPEmulatorRequestPayload : public wxObject {
public:
    KVMIPEmulatorRequestPayload() = default;

    std::uint16_t connectionId = 0;
    std::uint32_t address = 0;
    std::uint8_t buttons = 0; // HID mouse button bits: bit 0 left, bit 1 right
    std::int16_t x = 0; // absolute position scaled to 0..32767, or a relative delta
    std::int16_t y = 0;
    std::int8_t wheel = 0; // -127..127
    std::uint8_t reserved = 0;
    std::uint8_t doubleClick = 0;
    std::uint8_t modifiers = 0; // HID modifier bits
    std::array<std::uint8_t, 6> keys {}; // HID keyboard usages; unused entries 0
    std::uint32_t value = 0; // the mouse mode of a set-mouse-mode request
    // A keyboard or mouse report whose presses and motion the poster's
    // reading of the dongle's state holds back: of it the dongle takes only
    // what it lets go, so that no release is ever lost on the way.
    bool releasesOnly = false;
    // A keep-awake round of a mouse report: the dongle repeats the buttons
    // it holds for the user where the pointer is, moving nothing; the
    // report's own buttons and motion are not read.
    bool keepAwake = false;
};
