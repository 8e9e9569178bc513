/*
 * Maps wxWidgets key input to HID keyboard usages through two tables built at compile time, one
 * keyed by character and one by WXK_ code. Each table is put together from consecutive runs and a
 * list of single entries, and is read-only from then on. The translation picks one table by
 * whether the event carries a character, then scans it from the front. The two span accessors
 * expose the same tables, so a caller that walks them sees exactly what the translation uses.
 */
#include "HIDHelper.h"

#include <algorithm> // for std::find_if
#include <array>
#include <cstddef> // for std::size_t

#include <wx/defs.h> // for the WXK_ key codes
#include <wx/log.h>

#include "LogFront.h"

namespace {

// A run of consecutive codes with consecutive usages.
template <std::size_t Count>
constexpr void putRun(std::array<HidKeyMapping, Count>& table, std::size_t& at, std::int32_t firstCode,
    std::int32_t lastCode, std::uint8_t firstUsage)
{
    // Both ends are included, and the usage moves in step with the code: in the run from 'A' at
    // 0x04, 'C' is two further on and gets 0x06.
    for (std::int32_t code = firstCode; code <= lastCode; ++code)
        table[at++] = { code, static_cast<std::uint8_t>(firstUsage + (code - firstCode)) };
}

template <std::size_t Count, std::size_t Singles>
constexpr void putSingles(std::array<HidKeyMapping, Count>& table, std::size_t& at,
    const std::array<HidKeyMapping, Singles>& singles)
{
    for (const HidKeyMapping& mapping : singles)
        table[at++] = mapping;
}

// clang-format off
constexpr auto kSingleCharacters = std::to_array<HidKeyMapping>({
    { '0', 0x27 },
    { 13, 0x28 },   // carriage return
    { 27, 0x29 },   // escape
    { 8, 0x2A },    // backspace
    { 127, 0x2A },  // delete, as the delete key is meant: Backspace
    { 9, 0x2B },    // tab
    { ' ', 0x2C },
    { '-', 0x2D },
    { '=', 0x2E },
    { '[', 0x2F },
    { ']', 0x30 },
    { '\\', 0x31 },
    { ';', 0x33 },
    { '\'', 0x34 },
    { '`', 0x35 },
    { ',', 0x36 },
    { '.', 0x37 },
    { '/', 0x38 },
});
// clang-format on

// 26 letters, 9 digits, the rest one by one.
constexpr std::size_t kCharacterCount = 26 + 9 + kSingleCharacters.size();

// The count must match what is put in. One too small indexes past the array, which constant
// evaluation rejects at build time; one too large compiles and leaves blank entries at the end.
constexpr std::array<HidKeyMapping, kCharacterCount> makeCharacterTable()
{
    std::array<HidKeyMapping, kCharacterCount> table {};
    std::size_t at = 0;
    putRun(table, at, 'A', 'Z', 0x04);
    // This run gives '1' to '9' the usages 0x1E to 0x26. '0' has the next usage, 0x27, but its
    // character code comes before '1', so it can't join the run and is a single entry.
    putRun(table, at, '1', '9', 0x1E);
    putSingles(table, at, kSingleCharacters);
    return table;
}

// clang-format off
constexpr auto kSingleKeyCodes = std::to_array<HidKeyMapping>({
    // The modifiers: known, and no usage of their own.
    { WXK_NONE, 0 },
    { WXK_SHIFT, 0 },
    { WXK_ALT, 0 },
    { WXK_CONTROL, 0 },

    { WXK_DELETE, 0x2A }, // Backspace, as for the character
    { WXK_CLEAR, 0x9C },
    { WXK_MENU, 0x76 },
    { WXK_PAUSE, 0x48 },
    { WXK_CAPITAL, 0x39 },
    { WXK_END, 0x4D },
    { WXK_HOME, 0x4A },
    { WXK_LEFT, 0x50 },
    { WXK_UP, 0x52 },
    { WXK_RIGHT, 0x4F },
    { WXK_DOWN, 0x51 },
    { WXK_SELECT, 0x77 },
    { WXK_PRINT, 0x46 },
    { WXK_EXECUTE, 0x74 },
    { WXK_INSERT, 0x49 },
    { WXK_HELP, 0x75 },
    { WXK_NUMLOCK, 0x53 },
    { WXK_SCROLL, 0x47 },
    { WXK_PAGEUP, 0x4B },
    { WXK_PAGEDOWN, 0x4E },

    // The keypad: digits, and the navigation keys that share their keys.
    { WXK_NUMPAD0, 0x62 }, { WXK_NUMPAD_INSERT, 0x62 },
    { WXK_NUMPAD1, 0x59 }, { WXK_NUMPAD_END, 0x59 },
    { WXK_NUMPAD2, 0x5A }, { WXK_NUMPAD_DOWN, 0x5A },
    { WXK_NUMPAD3, 0x5B }, { WXK_NUMPAD_PAGEDOWN, 0x5B },
    { WXK_NUMPAD4, 0x5C }, { WXK_NUMPAD_LEFT, 0x5C },
    { WXK_NUMPAD5, 0x5D },
    { WXK_NUMPAD6, 0x5E }, { WXK_NUMPAD_RIGHT, 0x5E },
    { WXK_NUMPAD7, 0x5F }, { WXK_NUMPAD_HOME, 0x5F },
    { WXK_NUMPAD8, 0x60 }, { WXK_NUMPAD_UP, 0x60 },
    { WXK_NUMPAD9, 0x61 }, { WXK_NUMPAD_PAGEUP, 0x61 },
    { WXK_MULTIPLY, 0x55 }, { WXK_NUMPAD_MULTIPLY, 0x55 },
    { WXK_ADD, 0x57 }, { WXK_NUMPAD_ADD, 0x57 },
    { WXK_SUBTRACT, 0x56 }, { WXK_NUMPAD_SUBTRACT, 0x56 },
    { WXK_DECIMAL, 0x63 }, { WXK_NUMPAD_DECIMAL, 0x63 }, { WXK_NUMPAD_DELETE, 0x63 },
    { WXK_DIVIDE, 0x54 }, { WXK_NUMPAD_DIVIDE, 0x54 },
    { WXK_NUMPAD_SPACE, 0xCD },
    { WXK_NUMPAD_TAB, 0xBA },
    { WXK_NUMPAD_ENTER, 0x58 },
    { WXK_NUMPAD_EQUAL, 0x67 },
});
// clang-format on

constexpr std::size_t kKeyCodeCount = kSingleKeyCodes.size() + 12 + 12;

constexpr std::array<HidKeyMapping, kKeyCodeCount> makeKeyCodeTable()
{
    std::array<HidKeyMapping, kKeyCodeCount> table {};
    std::size_t at = 0;
    putSingles(table, at, kSingleKeyCodes);
    // Two runs, because the usages jump: F12 ends at 0x45 and F13 starts at 0x68.
    putRun(table, at, WXK_F1, WXK_F12, 0x3A);
    putRun(table, at, WXK_F13, WXK_F24, 0x68);
    return table;
}

constexpr auto kCharacterTable = makeCharacterTable();
constexpr auto kKeyCodeTable = makeKeyCodeTable();

// The first match wins, so a code entered twice would answer with its earlier usage. The pointer
// leads into the table passed in, or is null when the code is absent.
const HidKeyMapping* find(std::span<const HidKeyMapping> table, std::int32_t code)
{
    const auto found = std::find_if(
        table.begin(), table.end(), [code](const HidKeyMapping& entry) { return entry.code == code; });
    return found == table.end() ? nullptr : &*found;
}

} // namespace

std::span<const HidKeyMapping> hidCharacterTable()
{
    return kCharacterTable;
}

std::span<const HidKeyMapping> hidKeyCodeTable()
{
    return kKeyCodeTable;
}

std::uint8_t translateKeyCodeToHIDKey(wxChar unicodeKey, int keyCode)
{
    // A character decides alone: if its table lacks it, the key code is not tried. Letters are
    // listed in upper case only, so 'A' gives 0x04 while 'a' is logged and gives 0.
    if (unicodeKey != WXK_NONE) {
        const auto character = static_cast<std::int32_t>(unicodeKey);
        if (const HidKeyMapping* known = find(kCharacterTable, character))
            return known->usage;
        QV_LOG_MESSAGE("unhandled unicodekey = %d", character);
        return 0;
    }
    // A modifier is found here with usage 0, so it returns 0 without a log line; an unknown code
    // returns 0 too, but is logged.
    if (const HidKeyMapping* known = find(kKeyCodeTable, keyCode))
        return known->usage;
    QV_LOG_MESSAGE("unhandled keycode = %d", keyCode);
    return 0;
}
