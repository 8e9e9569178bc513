#pragma once

#include <cstdint>
#include <span>

#include <wx/chartype.h> // for wxChar

// From a key of the toolkit's key events to the USB HID usage (Keyboard/
// Keypad page) the emulator dongle reports to its target, for a US layout.

// One known key: a Unicode character or a toolkit key code, and its usage.
// A usage of 0 marks a key known to have none (the modifiers).
struct HidKeyMapping {
    std::int32_t code;
    std::uint8_t usage;
};

// The characters known: upper-case letters and the unshifted characters of
// a US layout. Delete (127) is Backspace, as the delete key is meant.
[[nodiscard]] std::span<const HidKeyMapping> hidCharacterTable();
// The key codes known when the key gives no character. The keypad's
// navigation keys are the keypad digits they share their key with.
[[nodiscard]] std::span<const HidKeyMapping> hidKeyCodeTable();

// The usage of one key; 0 when it has none. A character other than 0
// decides alone, else the key code does. A key that is not known gives 0
// and a line in the log; the modifiers give 0 silently, since the report's
// modifier bits come from the event's modifier state.
[[nodiscard]] std::uint8_t translateKeyCodeToHIDKey(wxChar unicodeKey, int keyCode);
