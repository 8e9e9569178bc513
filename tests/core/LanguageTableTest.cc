/*
 * Tests the table lookup in its two forms, a direct search through the text and an index built
 * from it, which must agree on any input. One test runs both on a small handmade table and
 * compares them with texts written out in rows. The other takes the program's own tables and
 * several malformed ones, gathers codes and keys from their lines, adds altered and absent ones,
 * and uses the search result as the expected value for the index.
 */
#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/arrstr.h> // for wxSplit

#include "KVMLanguageTable.h"
#include "Language.h"
#include "LanguageTable.h"

namespace {

// A small table with the awkward corners of the format.
const wxString kTable = wxString::FromUTF8("EN-US\n"
                                           "USE_MENU_ITEM\t\t=Use this device\n"
                                           "DEVICE_IN_USE_MENU_ITEM\t=In use elsewhere...\n"
                                           "LINES\t=one\\ntwo\\n\\nthree\n"
                                           "COLUMNS\t=a\\tb\n"
                                           "PADDED\t \t= with blanks \n"
                                           "EQUALS\t=a=b\n"
                                           "ONLY_FIRST\t=first block only\n"
                                           "BLANK \t=blank before the TAB\n"
                                           "\n"
                                           "FR-FR\n"
                                           "USE_MENU_ITEM\t=Utiliser ce périphérique\n"
                                           "DEVICE_IN_USE_MENU_ITEM\t=Utilisé ailleurs...\n"
                                           "ONLY_LATER\t=seulement ici\n"
                                           "\n"
                                           "DE-DE\n"
                                           "USE_MENU_ITEM\t=Dieses Gerät verwenden\n"
                                           "ONLY_LATER\t=nur hier\n"
                                           "NO_EQUALS\tkein Gleichheitszeichen\n"
                                           "NEXT\t=nächste Zeile\n"
                                           "LAST\t=no line feed after me");

struct LookupRow {
    std::string name;
    wxString code;
    wxString key;
    wxString expected;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in its
// messages instead of the raw bytes of the struct.
void PrintTo(const LookupRow& row, std::ostream* os)
{
    *os << row.name;
}

class LanguageTableLookupTest : public ::testing::TestWithParam<LookupRow> { };

// Both forms are held against the written text, so a mistake they share shows up here, which
// comparing them with each other could not reveal.
TEST_P(LanguageTableLookupTest, scanAndIndexGiveTheExpectedText)
{
    const LookupRow& row = GetParam();
    const LanguageTable table(kTable);

    EXPECT_EQ(LanguageTable::scan(kTable, row.code, row.key), row.expected);
    EXPECT_EQ(table.lookup(row.code, row.key), row.expected);
}

// The rows fix the corner cases: the search starts at the code's first occurrence and runs on past
// the end of the block, so "EN-US" finds ONLY_LATER in the French block, while "FR-FR" does not
// find ONLY_FIRST, which stands before it. A key that is not found comes back as the text. The
// function at the end makes each row's name part of the test name, so names must be unique and
// free of blanks.
INSTANTIATE_TEST_SUITE_P(Cases, LanguageTableLookupTest,
    ::testing::Values(LookupRow { .name = "KeyEndingAnotherKeyMatchesOnlyItself",
                          .code = "EN-US",
                          .key = "USE_MENU_ITEM",
                          .expected = "Use this device" },
        LookupRow { .name = "LongerKey",
            .code = "EN-US",
            .key = "DEVICE_IN_USE_MENU_ITEM",
            .expected = "In use elsewhere..." },
        LookupRow { .name = "LaterBlock",
            .code = "FR-FR",
            .key = "USE_MENU_ITEM",
            .expected = wxString::FromUTF8("Utiliser ce périphérique") },
        LookupRow { .name = "KeyMissingFromTheBlockComesFromALaterBlock",
            .code = "EN-US",
            .key = "ONLY_LATER",
            .expected = "seulement ici" },
        LookupRow { .name = "KeyMissingFromTheBlockAndAfterIsTheKey",
            .code = "FR-FR",
            .key = "ONLY_FIRST",
            .expected = "ONLY_FIRST" },
        LookupRow { .name = "MissingKey", .code = "EN-US", .key = "NOT_THERE", .expected = "NOT_THERE" },
        LookupRow { .name = "PrefixOfAKey", .code = "EN-US", .key = "USE_MENU", .expected = "USE_MENU" },
        LookupRow { .name = "EmptyKey", .code = "EN-US", .key = "", .expected = "" },
        LookupRow { .name = "EmptyCodeIsTheFirstBlock",
            .code = "",
            .key = "USE_MENU_ITEM",
            .expected = "Use this device" },
        LookupRow { .name = "CodeInLowerCaseIsNowhere",
            .code = "en-us",
            .key = "USE_MENU_ITEM",
            .expected = "USE_MENU_ITEM" },
        LookupRow { .name = "PartOfACodeIsFoundAsText",
            .code = "R-FR",
            .key = "USE_MENU_ITEM",
            .expected = wxString::FromUTF8("Utiliser ce périphérique") },
        LookupRow {
            .name = "LineBreaksResolved", .code = "EN-US", .key = "LINES", .expected = "one\ntwo\n\nthree" },
        LookupRow {
            .name = "ColumnBreaksLeftAsTheyStand", .code = "EN-US", .key = "COLUMNS", .expected = "a\\tb" },
        LookupRow {
            .name = "TextIsNotTrimmed", .code = "EN-US", .key = "PADDED", .expected = " with blanks " },
        LookupRow {
            .name = "TextRunsFromTheFirstEquals", .code = "EN-US", .key = "EQUALS", .expected = "a=b" },
        LookupRow {
            .name = "KeyWithItsBlank", .code = "EN-US", .key = "BLANK ", .expected = "blank before the TAB" },
        LookupRow { .name = "KeyWithoutItsBlank", .code = "EN-US", .key = "BLANK", .expected = "BLANK" },
        // The search for "=" runs on into the next line.
        LookupRow { .name = "EntryWithoutEqualsTakesTheNextLinesText",
            .code = "DE-DE",
            .key = "NO_EQUALS",
            .expected = wxString::FromUTF8("nächste Zeile") },
        LookupRow {
            .name = "TextWithoutLineFeedIsTheKey", .code = "DE-DE", .key = "LAST", .expected = "LAST" }),
    [](const ::testing::TestParamInfo<LookupRow>& info) { return info.param.name; });

// Every code and key, present or not, gives the same answer from the index
// as from the search, on the program's tables and on malformed ones.
TEST(LanguageTableTest, indexGivesTheSearchResultForEveryKeyOfEveryBlock)
{
    // After the real tables come an empty one, a code alone, line feeds alone, a last line without
    // line feed, TABs at the start of a line or before a line feed, and a repeated key and code.
    const std::vector<wxString> tables = {
        languageTable().text(),
        KVMLanguageTable::builtInText(),
        kTable,
        "",
        "EN-US",
        "\n\n",
        "EN-US\nA\t=x",
        "EN-US\n\tA\t=x\nA\t\n=y\n",
        "EN-US\nA\t=x\nA\t=y\n\nEN-US\nA\t=z\n",
    };
    for (const wxString& text : tables) {
        // Names the table in a failure message by its first 40 characters, since the loop runs the
        // same assertion for all tables.
        SCOPED_TRACE(text.Left(40).utf8_string());
        const LanguageTable table(text);

        // Besides absent codes these are fragments, separators and texts that span a line break,
        // because a code is searched for as plain text and need not be a whole line.
        std::set<wxString> codes = { "", "en-us", "US", "-", "XX-XX", "=", "\n", "\t", "EN-US\nUSE", "\nA" };
        std::set<wxString> keys = { "", "NOT_THERE", "USE_MENU", "USE_MENU_ITEM ", "A", "A\t", "A\n", "\tA",
            "=", "\n", "\t", "ATX_STR", "MOUSE_MODE_RELATIVE_STR" };
        // Every line's first field is a key candidate; block headers and
        // some texts are code candidates.
        const wxArrayString lines = wxSplit(text, '\n', '\0');
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const wxString& line = lines[i];
            // Picks the first line, each line after an empty one and every 97th line. Taking all
            // lines as codes would multiply the number of pairs tried below.
            if (i == 0 || lines[i - 1].empty() || i % 97 == 0) {
                codes.insert(line);
                codes.insert(line.AfterFirst('='));
            }
            // BeforeFirst() gives the whole line if it has no TAB, so block codes and malformed
            // lines become keys too.
            const wxString key = line.BeforeFirst('\t');
            keys.insert(key);
            // Near misses of a real key: one blank more, the first character gone, the last
            // character gone. From "USE_MENU_ITEM" the last two give "SE_MENU_ITEM" and
            // "USE_MENU_ITE", which must not be taken for the key by one form alone.
            keys.insert(key + " ");
            keys.insert(key.Mid(1));
            // The length is unsigned, so for an empty key length() - 1 would wrap to a huge
            // number.
            keys.insert(key.Left(key.length() > 0 ? key.length() - 1 : 0));
        }
        for (const wxString& code : codes) {
            // Tries every key under every code. ASSERT_EQ ends the whole test at the first
            // difference, which keeps one mistake from filling the log with thousands of lines.
            for (const wxString& key : keys) {
                ASSERT_EQ(table.lookup(code, key), LanguageTable::scan(text, code, key))
                    << "code \"" << code.utf8_string() << "\" key \"" << key.utf8_string() << "\"";
            }
        }
    }
}

} // namespace
