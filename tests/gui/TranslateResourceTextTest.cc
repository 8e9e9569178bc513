/*
 * Checks how language keys in a resource text are replaced from a translation table. Each row
 * gives a resource, a table, a language code and the expected result, and a single test body runs
 * them all. A table consists of blocks, each a line with the code followed by lines of key, equals
 * sign and text.
 */
#include <string>

#include <gtest/gtest.h>

#include "TranslateResourceText.h"

namespace {

// Rows that leave out code ask for EN-US. Designated initializers must follow the order of these
// fields.
struct TranslationRow {
    std::string name;
    std::string resource;
    std::string table;
    std::string code = "EN-US";
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the row's namespace.
// Without it a failure would print the struct's raw bytes.
void PrintTo(const TranslationRow& row, std::ostream* out)
{
    *out << row.name;
}

class TranslateResourceTextTest : public ::testing::TestWithParam<TranslationRow> { };

TEST_P(TranslateResourceTextTest, replacesTheKeysOfTheLanguagesBlock)
{
    const TranslationRow& row = GetParam();
    // Converts explicitly from and to UTF-8, so the rows with Chinese text don't depend on the
    // locale.
    EXPECT_EQ(translateResourceText(wxString::FromUTF8(row.resource), wxString::FromUTF8(row.table),
                  wxString::FromUTF8(row.code))
                  .utf8_string(),
        row.expected);
}

// The French block lacks STOP_MENU_ITEM on purpose: the key must then stay in the resource and not
// fall back to the English text.
const std::string kTwoLanguages = "EN-US\n"
                                  "USE_MENU_ITEM\t\t=_Use\n"
                                  "STOP_MENU_ITEM\t\t=_Stop using\n"
                                  "\n"
                                  "FR-FR\n"
                                  "USE_MENU_ITEM\t\t=_Utiliser\n"
                                  "\n";

// A key counts only as a whole name: STYLE leaves wxTR_DEFAULT_STYLE alone, and AUTO_USE_OFF
// doesn't touch AUTO_USE_OFF_FOR_HUB. Replacement is a single pass, so FIRST becomes SECOND and
// not third. A block ends at its first line without an equals sign, be it blank or not, which
// leaves B_KEY unreplaced. Texts are escaped because they land in XML. In the row on blanks the
// table holds a backslash and an n, two characters that must not turn into a line feed.
INSTANTIATE_TEST_SUITE_P(Cases, TranslateResourceTextTest,
    ::testing::Values(
        TranslationRow {
            .name = "KeysOfTheCodesBlockOnly",
            .resource = "<label>USE_MENU_ITEM</label><label>STOP_MENU_ITEM</label>",
            .table = kTwoLanguages,
            .code = "FR-FR",
            .expected = "<label>_Utiliser</label><label>STOP_MENU_ITEM</label>",
        },
        TranslationRow {
            .name = "MissingCodeLeavesTheKeys",
            .resource = "<label>USE_MENU_ITEM</label>",
            .table = kTwoLanguages,
            .code = "XX-XX",
            .expected = "<label>USE_MENU_ITEM</label>",
        },
        TranslationRow {
            .name = "CodeMatchesWholeLinesOnly",
            .resource = "<label>USE_MENU_ITEM</label>",
            .table = "xEN-US\nUSE_MENU_ITEM\t=wrong\n\nEN-US\nUSE_MENU_ITEM\t=right\n",
            .expected = "<label>right</label>",
        },
        TranslationRow {
            .name = "PrefixKeysReplaceOnlyThemselves",
            .resource = "<label>AUTO_USE_OFF</label><label>AUTO_USE_OFF_FOR_HUB</label>",
            .table = "EN-US\nAUTO_USE_OFF\t=Off\nAUTO_USE_OFF_FOR_HUB\t=Off for hub\n",
            .expected = "<label>Off</label><label>Off for hub</label>",
        },
        TranslationRow {
            .name = "InsertedTextIsNotSearchedAgain",
            .resource = "<label>FIRST</label>",
            .table = "EN-US\nFIRST\t=SECOND\nSECOND\t=third\n",
            .expected = "<label>SECOND</label>",
        },
        TranslationRow {
            .name = "KeyInsideALongerNameIsLeftAlone",
            .resource = "<style>wxTR_DEFAULT_STYLE</style><label>STYLE</label>",
            .table = "EN-US\nSTYLE\t=Look\n",
            .expected = "<style>wxTR_DEFAULT_STYLE</style><label>Look</label>",
        },
        TranslationRow {
            .name = "CarriageReturnLineEnds",
            .resource = "<label>USE_MENU_ITEM</label><label>STOP_MENU_ITEM</label>",
            .table = "EN-US\r\nUSE_MENU_ITEM\t\t=_Use\r\nSTOP_MENU_ITEM\t=_Stop\r\n\r\nFR-FR\r\n",
            .expected = "<label>_Use</label><label>_Stop</label>",
        },
        TranslationRow {
            .name = "LoneCarriageReturns",
            .resource = "<label>USE_MENU_ITEM</label>",
            .table = "EN-US\rUSE_MENU_ITEM\t=_Use\r\r",
            .expected = "<label>_Use</label>",
        },
        TranslationRow {
            .name = "BlockEndsAtTheFirstLineWithoutEquals",
            .resource = "<label>A_KEY</label><label>B_KEY</label>",
            .table = "EN-US\nA_KEY\t=a\nno equals here\nB_KEY\t=b\n",
            .expected = "<label>a</label><label>B_KEY</label>",
        },
        TranslationRow {
            .name = "XmlCharactersAreEscaped",
            .resource = "<label>SEND_KEY</label>",
            .table = "EN-US\nSEND_KEY\t=Send <Ctrl> & \"Alt\" >\n",
            .expected = "<label>Send &lt;Ctrl&gt; &amp; &quot;Alt&quot; &gt;</label>",
        },
        TranslationRow {
            .name = "BlanksAroundKeyAndTextAreTrimmedButBackslashNStays",
            .resource = "<label>SPACED_KEY</label>",
            .table = "EN-US\n  SPACED_KEY \t=  two\\nlines  \n",
            .expected = "<label>two\\nlines</label>",
        },
        TranslationRow {
            .name = "TextsBeyondAscii",
            .resource = "<label>USE_MENU_ITEM</label>",
            .table = "ZH-CN\nUSE_MENU_ITEM\t=使用\n",
            .code = "ZH-CN",
            .expected = "<label>使用</label>",
        },
        TranslationRow {
            .name = "FirstLineOfAKeyWins",
            .resource = "USE_MENU_ITEM",
            .table = "EN-US\nUSE_MENU_ITEM\t=first\nUSE_MENU_ITEM\t=second\n",
            .expected = "first",
        }),
    [](const ::testing::TestParamInfo<TranslationRow>& info) { return info.param.name; });

} // namespace
