// Key translation: every key known, written out here with the numbers of
// the toolkit's key codes, against the function and against the tables it
// keeps; every other character and key code gives 0 and its log line.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/defs.h>

#include "HIDHelper.h"
#include "LogCapture.h"

namespace {

// The characters known, by code point.
std::map<std::int32_t, std::uint8_t> expectedCharacters()
{
    std::map<std::int32_t, std::uint8_t> table;
    // Upper case only: 'A' (0x41) less 0x3D gives 0x04 and 'Z' (0x5A) gives 0x1D. Lower case
    // letters stay out of the table, so the tests expect them to be logged as unknown.
    for (int letter = 'A'; letter <= 'Z'; ++letter)
        table[letter] = static_cast<std::uint8_t>(letter - 0x3D);
    // '1' gives 0x1E and '9' gives 0x26. Zero comes after nine in the usages but before one in the
    // characters, so it can't join this run and is listed below with 0x27.
    for (int digit = '1'; digit <= '9'; ++digit)
        table[digit] = static_cast<std::uint8_t>(0x1E + digit - '1');
    const std::map<std::int32_t, std::uint8_t> rest {
        { '0', 0x27 },
        { 13, 0x28 },
        { 27, 0x29 },
        { 8, 0x2A },
        { 127, 0x2A },
        { 9, 0x2B },
        { ' ', 0x2C },
        { '-', 0x2D },
        { '=', 0x2E },
        { '[', 0x2F },
        { ']', 0x30 },
        { 0x5C, 0x31 },
        { ';', 0x33 },
        { '\'', 0x34 },
        { 0x60, 0x35 },
        { ',', 0x36 },
        { '.', 0x37 },
        { '/', 0x38 },
    };
    // insert keeps an entry that is already there, so a letter or a digit from 1 to 9 repeated in
    // rest would be dropped without a word. Put changes to those in the loops above.
    table.insert(rest.begin(), rest.end());
    return table;
}

// The key codes known without a character, by the toolkit's numbers.
std::map<int, std::uint8_t> expectedKeyCodes()
{
    // A key listed with usage 0 is not the same as a key left out: both translate to 0, but the
    // listed one must do so without a log line. Several codes may share one usage, as 324 and 384
    // do with 0x62.
    std::map<int, std::uint8_t> table {
        { 0, 0 },
        { 306, 0 },
        { 307, 0 },
        { 308, 0 },
        { 127, 0x2A },
        { 305, 0x9C },
        { 309, 0x76 },
        { 310, 0x48 },
        { 311, 0x39 },
        { 312, 0x4D },
        { 313, 0x4A },
        { 314, 0x50 },
        { 315, 0x52 },
        { 316, 0x4F },
        { 317, 0x51 },
        { 318, 0x77 },
        { 319, 0x46 },
        { 320, 0x74 },
        { 322, 0x49 },
        { 323, 0x75 },
        { 324, 0x62 },
        { 384, 0x62 },
        { 325, 0x59 },
        { 382, 0x59 },
        { 326, 0x5A },
        { 379, 0x5A },
        { 327, 0x5B },
        { 381, 0x5B },
        { 328, 0x5C },
        { 376, 0x5C },
        { 329, 0x5D },
        { 330, 0x5E },
        { 378, 0x5E },
        { 331, 0x5F },
        { 375, 0x5F },
        { 332, 0x60 },
        { 377, 0x60 },
        { 333, 0x61 },
        { 380, 0x61 },
        { 334, 0x55 },
        { 387, 0x55 },
        { 335, 0x57 },
        { 388, 0x57 },
        { 337, 0x56 },
        { 390, 0x56 },
        { 338, 0x63 },
        { 391, 0x63 },
        { 385, 0x63 },
        { 339, 0x54 },
        { 392, 0x54 },
        { 364, 0x53 },
        { 365, 0x47 },
        { 366, 0x4B },
        { 367, 0x4E },
        { 368, 0xCD },
        { 369, 0xBA },
        { 370, 0x58 },
        { 386, 0x67 },
    };
    // The two runs fill 340 to 351 with 0x3A to 0x45, and 352 to 363 with 0x68 to 0x73. The list
    // above has no code in that span, so nothing is overwritten.
    for (int n = 0; n < 12; ++n) {
        table[340 + n] = static_cast<std::uint8_t>(0x3A + n); // F1 to F12
        table[352 + n] = static_cast<std::uint8_t>(0x68 + n); // F13 to F24
    }
    return table;
}

// Turns either table into a map, so that the comparison doesn't depend on the order of its
// entries.
template <class Table> std::map<std::int32_t, std::uint8_t> asMap(const Table& table)
{
    std::map<std::int32_t, std::uint8_t> map;
    for (const HidKeyMapping& entry : table) {
        // A map would hide a repeated code, so a failed emplace is reported here. The first entry
        // stays and the loop goes on, which shows all the repeats in one run.
        EXPECT_TRUE(map.emplace(entry.code, entry.usage).second) << "twice in the table: " << entry.code;
    }
    return map;
}

// Whole maps are compared, so an entry too many in a table fails just as a missing or a changed
// one does.
TEST(HIDHelperTest, theTablesHoldExactlyTheKnownKeys)
{
    const std::map<std::int32_t, std::uint8_t> characters = expectedCharacters();
    const std::map<int, std::uint8_t> keyCodes = expectedKeyCodes();
    EXPECT_EQ(asMap(hidCharacterTable()), characters);
    // The copy has the key type that asMap returns. The outer parentheses keep the comma between
    // the template arguments from splitting the macro's arguments.
    EXPECT_EQ(
        asMap(hidKeyCodeTable()), (std::map<std::int32_t, std::uint8_t>(keyCodes.begin(), keyCodes.end())));
}

TEST(HIDHelperTest, everyCharacterAndKeyCodeTranslatesAsTheTableSaysOrLogsOnce)
{
    const std::map<std::int32_t, std::uint8_t> characters = expectedCharacters();
    const std::map<int, std::uint8_t> keyCodes = expectedKeyCodes();
    LogCapture log;

    // Characters: ASCII, Latin-1 and a few beyond; the key code is not
    // looked at.
    std::vector<std::int32_t> probes;
    // Starts at 1 because character 0 stands for no character, which is the second loop's case.
    for (std::int32_t code = 1; code <= 0x2FF; ++code)
        probes.push_back(code);
    for (const std::int32_t code : { 0x20AC, 0xFFFD, 0x1F600 })
        probes.push_back(code);
    // Each unknown key logs its one line, in order; the known ones none.
    std::vector<std::string> expectedLines;
    for (const std::int32_t code : probes) {
        // Keypad Enter has an entry of its own, 0x58. If an unknown character fell through to the
        // key code, the result would be 0x58 instead of 0 and the log line would be missing.
        const std::uint8_t usage = translateKeyCodeToHIDKey(static_cast<wxChar>(code), WXK_NUMPAD_ENTER);
        const auto known = characters.find(code);
        EXPECT_EQ(usage, known != characters.end() ? known->second : 0) << "character " << code;
        if (known == characters.end())
            expectedLines.push_back("unhandled unicodekey = " + std::to_string(code));
    }

    // Key codes without a character: everything from 0 to past the last
    // of the toolkit's special keys.
    for (int code = 0; code <= WXK_SPECIAL20 + 10; ++code) {
        const std::uint8_t usage = translateKeyCodeToHIDKey(WXK_NONE, code);
        const auto known = keyCodes.find(code);
        EXPECT_EQ(usage, known != keyCodes.end() ? known->second : 0) << "key code " << code;
        // Being in the map decides this, not the usage: 306 gives 0 silently, while 321 gives 0
        // and a line.
        if (known == keyCodes.end())
            expectedLines.push_back("unhandled keycode = " + std::to_string(code));
    }
    // One capture covers both loops, so this checks the number, the text and the order of the
    // lines, those for characters before those for key codes.
    EXPECT_EQ(log.texts(), expectedLines);
}

// One call and its outcome. A row without a character has WXK_NONE there, so that its key code
// decides.
struct KeyEdgeRow {
    const char* name;
    wxChar character;
    int keyCode;
    std::uint8_t usage;
    std::string logged; // "" for nothing
};

TEST(HIDHelperTest, theEdgesOfTheTables)
{
    // These rows use the toolkit's names where the maps above use bare numbers, so they also tie
    // the two together: WXK_NUMPAD_HOME must reach the same 0x5F as keypad 7.
    const std::vector<KeyEdgeRow> rows {
        { "A with any key code", 'A', WXK_F5, 0x04, "" },
        { "Z", 'Z', 0, 0x1D, "" },
        { "lower case a", 'a', 'A', 0, "unhandled unicodekey = 97" },
        { "shifted symbol", '!', '1', 0, "unhandled unicodekey = 33" },
        { "keypad Enter", WXK_NONE, WXK_NUMPAD_ENTER, 0x58, "" },
        { "keypad space", WXK_NONE, WXK_NUMPAD_SPACE, 0xCD, "" },
        { "Shift", WXK_NONE, WXK_SHIFT, 0, "" },
        { "raw control, the same code as Control here", WXK_NONE, WXK_RAW_CONTROL, 0, "" },
        { "Print Screen", WXK_NONE, WXK_SNAPSHOT, 0, "unhandled keycode = 321" },
        { "Windows key", WXK_NONE, WXK_WINDOWS_LEFT, 0, "unhandled keycode = 393" },
        { "Return without its character", WXK_NONE, WXK_RETURN, 0, "unhandled keycode = 13" },
        { "character 127", 127, WXK_F1, 0x2A, "" },
        { "delete key", WXK_NONE, WXK_DELETE, 0x2A, "" },
        { "the character wins", 13, WXK_NUMPAD_ENTER, 0x28, "" },
        { "keypad Home is keypad 7", WXK_NONE, WXK_NUMPAD_HOME, 0x5F, "" },
    };
    LogCapture log;
    for (const KeyEdgeRow& row : rows) {
        SCOPED_TRACE(row.name);
        // The capture is shared by all the rows and keeps growing, so each row is judged by what
        // it adds to this count.
        const std::size_t before = log.texts().size();
        EXPECT_EQ(translateKeyCodeToHIDKey(row.character, row.keyCode), row.usage);
        const std::vector<std::string> texts = log.texts();
        if (row.logged.empty()) {
            EXPECT_EQ(texts.size(), before);
        } else {
            // Stops the test on a mismatch, since back() on an empty vector would be undefined.
            ASSERT_EQ(texts.size(), before + 1);
            EXPECT_EQ(texts.back(), row.logged);
        }
    }
}

} // namespace
