/*
 * Runs the language table checker over the real tables and then over damaged ones, to show both
 * that the tables pass and that the checker notices faults. A fault is a function that edits a
 * table in place; small builders make such functions from a language code and a key or text. The
 * parameterized test loads a fresh main table, applies one fault, and looks for the expected words
 * in the joined problem list. The builders find their place by searching the text, so they depend
 * on the table's layout of code lines and KEY, TAB, text lines.
 */
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "EmbeddedResources.h"
#include "KVMLanguageTable.h"
#include "LanguageTableChecker.h"

namespace {

// No problems give "", so comparing with "" tests for a clean result and still prints the whole
// list when it fails.
std::string joined(const std::vector<std::string>& problems)
{
    std::string text;
    for (const std::string& problem : problems)
        text += problem + "\n";
    return text;
}

TEST(LanguageTableCheckTest, theLanguageTablePassesInAllTenLanguages)
{
    const wxString table = getEmbeddedFile("language.txt");
    // An unknown file name gives the empty text; stopping here separates that from faults in the
    // table.
    ASSERT_FALSE(table.empty());
    EXPECT_EQ(joined(checkLanguageTable(table, mainLanguageTableRules())), "");
}

TEST(LanguageTableCheckTest, theKvmLanguageTablePasses)
{
    EXPECT_EQ(joined(checkLanguageTable(KVMLanguageTable::builtInText(), kvmLanguageTableRules())), "");
}

// A valid table with one fault put in, and the problem the checker must name.
struct FaultRow {
    std::string name;
    // Edits the table it is given, which is the test's own copy.
    std::function<void(wxString&)> breakTable;
    // Only a part of a problem's text, so it may leave out the language code or the end of the
    // message.
    std::string expected;
};

void PrintTo(const FaultRow& row, std::ostream* os)
{
    *os << row.name;
}

// Replaces the first occurrence after the block of the code.
std::function<void(wxString&)> replaceIn(const char* code, const char* from, const char* to)
{
    // The pointers are captured, not the characters, so the arguments must outlive the returned
    // function, as string literals do. A failed ASSERT leaves only this function; the failure is
    // recorded, but the caller goes on with the table unchanged.
    return [=](wxString& table) {
        // The line feed after the code finds the code's own line rather than a mention inside a
        // text, such as "(RU-RU)".
        const std::size_t block = table.find(wxString(code) + "\n");
        ASSERT_NE(block, wxString::npos) << code;
        const wxString wanted = wxString::FromUTF8(from);
        // The search does not stop at the end of the block, so the text has to be one that the
        // block holds.
        const std::size_t at = table.find(wanted, block);
        ASSERT_NE(at, wxString::npos) << from;
        // The length counts characters of the converted text, not UTF-8 bytes; the two differ for
        // most of the languages here.
        table.replace(at, wanted.length(), wxString::FromUTF8(to));
    };
}

// The whole line of the key in the block of the code, with its line feed.
std::pair<std::size_t, std::size_t> lineOf(const wxString& table, const char* code, const char* key)
{
    const std::size_t block = table.find(wxString(code) + "\n");
    // The line feed before and the TAB after match whole keys only: EXIT_MENU_ITEM does not match
    // inside a longer key. Adding 1 steps over the line feed to the key's first character. Code
    // and key must both be in the table, since a miss is not reported here.
    const std::size_t start = table.find(wxString("\n") + key + "\t", block) + 1;
    // The length includes the closing line feed: with start 100 and the line feed at 130 it is 31,
    // so erasing or inserting that many characters keeps the other lines whole.
    return { start, table.find('\n', start) + 1 - start };
}

std::function<void(wxString&)> removeLine(const char* code, const char* key)
{
    return [=](wxString& table) {
        const auto [start, length] = lineOf(table, code, key);
        table.erase(start, length);
    };
}

std::function<void(wxString&)> duplicateLine(const char* code, const char* key)
{
    return [=](wxString& table) {
        const auto [start, length] = lineOf(table, code, key);
        // The copy goes in directly before the original, so the two equal lines are neighbours.
        table.insert(start, table.substr(start, length));
    };
}

// Moves the line of the first key to after the line of the second.
std::function<void(wxString&)> moveLineAfter(const char* code, const char* key, const char* after)
{
    return [=](wxString& table) {
        const auto [start, length] = lineOf(table, code, key);
        // Copied before the erase, which would otherwise lose the text.
        const wxString line = table.substr(start, length);
        table.erase(start, length);
        // Looked up only after the erase, because removing the first line shifts the positions
        // behind it. The sum is the start of the following line, where the moved one goes in.
        const auto [afterStart, afterLength] = lineOf(table, code, after);
        table.insert(afterStart + afterLength, line);
    };
}

class LanguageTableFaultTest : public ::testing::TestWithParam<FaultRow> { };

TEST_P(LanguageTableFaultTest, isReported)
{
    // Every case starts from an undamaged table, so faults do not add up.
    wxString table = getEmbeddedFile("language.txt");
    GetParam().breakTable(table);

    const std::string problems = joined(checkLanguageTable(table, mainLanguageTableRules()));

    // Searched for rather than compared whole, because one fault may cause several problems. The
    // full list is printed on failure.
    EXPECT_NE(problems.find(GetParam().expected), std::string::npos) << problems;
}

// In these literals "\\n" and "\\t" are a backslash and a letter, as the table's texts write their
// breaks, while "\n" and "\t" are the real characters that part its lines and keys. The expected
// counts refer to the written breaks: DroppedLineBreak turns two into one, and the checker must
// then say 1x\n. Most faults touch a single place, so the expected words can name the key or block
// concerned.
INSTANTIATE_TEST_SUITE_P(Faults, LanguageTableFaultTest,
    ::testing::Values(FaultRow { .name = "MissingKey",
                          .breakTable = removeLine("FR-FR", "ABOUT_MENU_ITEM"),
                          .expected = "FR-FR: the key ABOUT_MENU_ITEM is missing" },
        FaultRow { .name = "ReorderedKeys",
            .breakTable = moveLineAfter("DE-DE", "ABOUT_MENU_ITEM", "EXIT_MENU_ITEM"),
            .expected = "the key ABOUT_MENU_ITEM stands out of order" },
        FaultRow { .name = "UnknownKey",
            .breakTable = replaceIn("IT-IT", "EXIT_MENU_ITEM\t", "EXIT_MENU_ITEMS\t"),
            .expected = "the key EXIT_MENU_ITEMS is not in the first block" },
        FaultRow { .name = "BrokenPlaceholder",
            .breakTable = replaceIn("ZH-CN", "已重定向到 %s", "已重定向到 % s"),
            .expected = "LOG_REDIRECTED_MSG has % s 0x" },
        FaultRow { .name = "DroppedPlaceholder",
            .breakTable = replaceIn("RU-RU", "(%s)", ""),
            .expected = "LOGFILE_OPEN_ERROR_MSG has %s 0x\\n" },
        FaultRow { .name = "WrongPlaceholder",
            .breakTable = replaceIn("KO-KO", "%d초 전", "%s초 전"),
            .expected = "LATENCY_NSEC_AGO has %s" },
        FaultRow { .name = "DroppedLineBreak",
            .breakTable = replaceIn("ES-AR", "en este momento.\\n\\n", "en este momento.\\n"),
            .expected = "QUIT_WHILE_USING_MSG has 1x\\n" },
        FaultRow { .name = "DroppedColumnBreak",
            .breakTable = replaceIn("JP-JP", "製品 ID\\t", "製品 ID "),
            .expected = "MANAGE_IGNORES_COLUMN_HEADINGS has 0x\\n 1x\\t" },
        FaultRow { .name = "DroppedMnemonic",
            .breakTable = replaceIn("BG-BG", "=_Затваряне", "=Затваряне"),
            .expected = "CLOSE_BUTTON_LABEL has 0x\\n 0x\\t 0x_" },
        FaultRow { .name = "RawAmpersandInALabel",
            .breakTable = replaceIn("FR-FR", "=Statistiques", "=Statistiques & courbes"),
            .expected = "STATISTICS_BUTTON_LABEL is not XML-safe" },
        FaultRow { .name = "LessThanInAText",
            .breakTable = replaceIn("EN-US", "=Debug Mode", "=<b>Debug</b> Mode"),
            .expected = "DEBUG_MODE_MENU_ITEM is not XML-safe" },
        FaultRow { .name = "StrayBackslash",
            .breakTable = replaceIn("DE-DE", "=Debug-Modus", "=Debug\\Modus"),
            .expected = "holds a backslash" },
        FaultRow { .name = "StrayPercent",
            .breakTable = replaceIn("IT-IT", "=Modalità debug", "=Modalità debug 100%"),
            .expected = "holds a % that is no placeholder" },
        FaultRow { .name = "EmptyText",
            .breakTable = replaceIn("RU-RU", "=Режим отладки", "="),
            .expected = "DEBUG_MODE_MENU_ITEM has no text" },
        FaultRow { .name = "CarriageReturn",
            .breakTable = replaceIn("EN-US", "=Exit\n", "=Exit\r\n"),
            .expected = "carriage return" },
        FaultRow { .name = "NoFinalLineFeed",
            .breakTable = [](wxString& table) { table.RemoveLast(); },
            .expected = "does not end with a line feed" },
        FaultRow { .name = "TwoEmptyLinesBetweenBlocks",
            .breakTable = replaceIn("EN-US", "\n\nZH-CN\n", "\n\n\nZH-CN\n"),
            .expected = "an empty line where a block should begin" },
        FaultRow { .name = "CodesOutOfOrder",
            .breakTable =
                [](wxString& table) {
                    // Swaps the two code lines by way of a third name. Replacing JP-JP directly
                    // would leave two KO-KO lines, and the second step could not tell them apart.
                    // The line feeds on both sides limit the change to the code lines; the texts
                    // below them stay where they are.
                    table.Replace("\nKO-KO\n", "\nXX-XX\n");
                    table.Replace("\nJP-JP\n", "\nKO-KO\n");
                    table.Replace("\nXX-XX\n", "\nJP-JP\n");
                },
            .expected = "the codes are not those expected" },
        FaultRow { .name = "CodeInAnEarlierText",
            .breakTable = replaceIn("EN-US", "=Debug Mode", "=Debug Mode (RU-RU)"),
            .expected = "RU-RU: its code occurs before its block" },
        FaultRow { .name = "SeparatorStartingWithABlank",
            .breakTable = replaceIn("EN-US", "EXIT_MENU_ITEM\t", "EXIT_MENU_ITEM \t"),
            .expected = "blank before the TABs of \"EXIT_MENU_ITEM \"" },
        FaultRow { .name = "SomethingBetweenKeyAndEquals",
            .breakTable = replaceIn("EN-US", "\t=Exit", "\tx=Exit"),
            .expected = "more than TABs and blanks" },
        FaultRow { .name = "LowerCaseKey",
            .breakTable = replaceIn("ZH-CN", "EXIT_MENU_ITEM\t", "exit_menu_item\t"),
            .expected = "is not upper case" },
        FaultRow { .name = "LineBeginningWithATab",
            .breakTable = replaceIn("ZH-CN", "EXIT_MENU_ITEM\t", "\tEXIT_MENU_ITEM\t"),
            .expected = "begins with a TAB" },
        FaultRow { .name = "LineWithoutEquals",
            .breakTable = replaceIn("ZH-CN", "\t=退出", "\t退出"),
            .expected = "not KEY<TAB>=text" },
        FaultRow { .name = "DuplicateKey",
            .breakTable = duplicateLine("FR-FR", "EXIT_MENU_ITEM"),
            .expected = "the key EXIT_MENU_ITEM occurs twice" }),
    [](const ::testing::TestParamInfo<FaultRow>& info) { return info.param.name; });

TEST(LanguageTableCheckTest, aKvmBlockMayLackKeysButNotReorderThem)
{
    wxString table = KVMLanguageTable::builtInText();
    // The builder only returns a function, so it is called at once on the local copy of the
    // built-in text.
    moveLineAfter("ZH-CN", "SETTINGS_LABEL", "IMAGE_FORMAT_LABEL")(table);

    EXPECT_NE(joined(checkLanguageTable(table, kvmLanguageTableRules())).find("stands out of order"),
        std::string::npos);
}

} // namespace
