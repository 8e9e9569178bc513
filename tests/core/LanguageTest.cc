/*
 * Tests translation as the program uses it: a current language is set for the whole process, and
 * keys are then translated by the main table or by the KVM viewer's table. Rows with written texts
 * cover single cases, and a simple reader of the table text supplies the expected value for every
 * key. One test translates on several threads while the language changes. Since the language is
 * shared state, each fixture sets it back to the empty code after every test.
 */
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/arrstr.h> // for wxSplit

#include "KVMLanguageTable.h"
#include "Language.h"
#include "LanguageTable.h"

namespace {

// The main table's codes. The test of all keys expects a block for each of them and no others.
const std::vector<wxString> kCodes
    = { "EN-US", "ZH-CN", "FR-FR", "RU-RU", "DE-DE", "IT-IT", "ES-AR", "JP-JP", "KO-KO", "BG-BG" };

// Each test leaves no language set behind, as the program starts.
class LanguageTest : public ::testing::Test {
protected:
    // The language outlives the test that sets it, so without this a later test in the same
    // process would start with it.
    void TearDown() override { setCurrentLanguage(""); }
};

// The blocks of the embedded table read the simple way, independently of
// the lookup: code -> key -> text with backslash-n resolved.
std::map<wxString, std::map<wxString, wxString>> readBlocks(const wxString& table)
{
    std::map<wxString, std::map<wxString, wxString>> blocks;
    wxString code;
    // The '\0' turns off wxSplit's escape character, which is a backslash by default and would
    // interfere with the escapes in the texts.
    for (const wxString& line : wxSplit(table, '\n', '\0')) {
        if (line.empty()) {
            // An empty code means that the next line with content names a block.
            code.clear();
        } else if (code.empty()) {
            code = line;
        } else {
            // Splits at the first "=", so a text may hold more of them. Only backslash-n is
            // replaced; backslash-t stays as two characters, as translate() leaves it.
            wxString text = line.AfterFirst('=');
            text.Replace("\\n", "\n");
            // A block enters the map with its first entry, so one without entries would be absent.
            // A repeated key keeps its last text.
            blocks[code][line.BeforeFirst('\t')] = text;
        }
    }
    return blocks;
}

struct TranslateRow {
    std::string name;
    wxString code;
    wxString key;
    wxString expected;
};

// Lets GoogleTest show the row's name in place of the bytes of the struct.
void PrintTo(const TranslateRow& row, std::ostream* os)
{
    *os << row.name;
}

class TranslateTest : public ::testing::TestWithParam<TranslateRow> {
protected:
    void TearDown() override { setCurrentLanguage(""); }
};

// The code goes in exactly as the row gives it, the empty one included, which stands for a program
// that has not set a language yet.
TEST_P(TranslateTest, givesTheTextOfTheCurrentLanguage)
{
    setCurrentLanguage(GetParam().code);
    EXPECT_EQ(translate(GetParam().key).utf8_string(), GetParam().expected.utf8_string());
}

// The expected texts are copies of entries in the embedded table, so a change of wording there
// must be made here too. The rows also fix what is left alone: a trailing blank, the mnemonic
// mark, backslash-t and a raw "&".
INSTANTIATE_TEST_SUITE_P(Cases, TranslateTest,
    ::testing::Values(
        TranslateRow {
            .name = "English", .code = "EN-US", .key = "USE_MENU_ITEM", .expected = "Use this device" },
        TranslateRow { .name = "EnglishLongerKeyEndingInTheShorter",
            .code = "EN-US",
            .key = "DEVICE_IN_USE_MENU_ITEM",
            .expected = "In use elsewhere..." },
        TranslateRow { .name = "French",
            .code = "FR-FR",
            .key = "USE_MENU_ITEM",
            .expected = wxString::FromUTF8("Utiliser ce périphérique") },
        TranslateRow { .name = "Chinese",
            .code = "ZH-CN",
            .key = "USE_MENU_ITEM",
            .expected = wxString::FromUTF8("使用此设备") },
        TranslateRow { .name = "Japanese",
            .code = "JP-JP",
            .key = "STOP_USING_MENU_ITEM",
            .expected = wxString::FromUTF8("このデバイスの使用を停止") },
        TranslateRow { .name = "BulgarianWithPlaceholders",
            .code = "BG-BG",
            .key = "LOGFILE_OPEN_ERROR_MSG",
            .expected = wxString::FromUTF8("Журналният файл %s не може да бъде отворен (%s)") },
        TranslateRow { .name = "NoLanguageYetIsEnglish",
            .code = "",
            .key = "LOGFILE_OPEN_ERROR_MSG",
            .expected = "The log file %s cannot be opened (%s)" },
        TranslateRow {
            .name = "MissingKey", .code = "EN-US", .key = "NO_SUCH_KEY", .expected = "NO_SUCH_KEY" },
        TranslateRow { .name = "MissingKeyInAnotherLanguage",
            .code = "KO-KO",
            .key = "NO_SUCH_KEY",
            .expected = "NO_SUCH_KEY" },
        TranslateRow { .name = "EmptyKey", .code = "EN-US", .key = "", .expected = "" },
        TranslateRow { .name = "CodeInLowerCaseFindsNothing",
            .code = "en-us",
            .key = "USE_MENU_ITEM",
            .expected = "USE_MENU_ITEM" },
        TranslateRow { .name = "LineBreaksResolved",
            .code = "EN-US",
            .key = "QUIT_WHILE_USING_MSG",
            .expected = "You are currently using USB devices.\n\nAre you sure you want to quit?" },
        TranslateRow { .name = "LineBreaksResolvedInGerman",
            .code = "DE-DE",
            .key = "QUIT_WHILE_USING_MSG",
            .expected = wxString::FromUTF8(
                "Sie verwenden derzeit USB-Geräte.\n\nMöchten Sie das Programm wirklich beenden?") },
        TranslateRow { .name = "ColumnBreaksLeftAsTheyStand",
            .code = "EN-US",
            .key = "MANAGE_IGNORES_COLUMN_HEADINGS",
            .expected = "Vendor Id\\tProduct Id\\tSerial Number" },
        TranslateRow { .name = "TrailingBlankKept",
            .code = "EN-US",
            .key = "DEVICE_PROPERTIES_PRODUCT_ID_LABEL",
            .expected = "Product ID " },
        TranslateRow {
            .name = "MnemonicKept", .code = "IT-IT", .key = "CLOSE_BUTTON_LABEL", .expected = "_Chiudi" },
        TranslateRow { .name = "RawAmpersandKept",
            .code = "EN-US",
            .key = "LATENCY_GRAPH_TITLE",
            .expected = "Latency (Low & Consistent is best)" }),
    [](const ::testing::TestParamInfo<TranslateRow>& info) { return info.param.name; });

// Holds in any order of the tests, as long as the others clean up in TearDown().
TEST_F(LanguageTest, noLanguageIsSetWhenTheProgramStarts)
{
    EXPECT_EQ(currentLanguage(), "");
}

TEST_F(LanguageTest, everyKeyOfEveryLanguageYieldsItsOwnBlocksText)
{
    const auto blocks = readBlocks(languageTable().text());
    // With the counts equal, a code missing from the table would have to be replaced by a foreign
    // one, and blocks.at() below then throws.
    ASSERT_EQ(blocks.size(), kCodes.size());
    for (const wxString& code : kCodes) {
        SCOPED_TRACE(code.utf8_string());
        setCurrentLanguage(code);
        ASSERT_EQ(currentLanguage(), code);
        const auto& block = blocks.at(code);
        // The number of keys in each block. It has to change whenever a key is added to the table
        // or removed, and it catches an entry lost by the reader or by a repeated key.
        ASSERT_EQ(block.size(), 199u);
        // EXPECT_EQ goes on after a failure, so one run lists all the wrong keys of a language.
        for (const auto& [key, text] : block)
            EXPECT_EQ(translate(key), text) << key.utf8_string();
    }
}

TEST_F(LanguageTest, threadsTranslateWhileTheLanguageIsSet)
{
    // The language is set on the main thread while workers translate; each
    // answer is whole, from one language or the other.
    const wxString english = "Use this device";
    const wxString french = wxString::FromUTF8("Utiliser ce périphérique");
    std::atomic<bool> stop = false;
    // Workers only count wrong answers; the assertion is made on the main thread once they have
    // ended.
    std::atomic<int> wrong = 0;
    std::atomic<int> done = 0;
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i) {
        // The lambda refers to the locals of this test, so the threads must be joined before it
        // returns.
        workers.emplace_back([&] {
            while (!stop) {
                // A worker may get here before the first setCurrentLanguage() below. The language
                // is then still empty, which gives the English text, so that answer is accepted as
                // well.
                const wxString text = translate("USE_MENU_ITEM");
                if (text != english && text != french)
                    ++wrong;
                ++done;
            }
        });
    }
    // Sets the language at least 2000 times and goes on until the workers have made 2000
    // translations between them, so the two really overlap even if the threads start late. Round 0
    // sets French, round 1 English, and so on in turn.
    for (int round = 0; round < 2000 || done < 2000; ++round)
        setCurrentLanguage(round % 2 ? "EN-US" : "FR-FR");
    stop = true;
    // Destroying a thread that is still joinable would terminate the program.
    for (std::thread& worker : workers)
        worker.join();

    EXPECT_EQ(wrong, 0);
}

// ---------------------------------------------------------------------------
// The KVM viewer's table.

struct KvmRow {
    std::string name;
    wxString code;
    wxString key;
    wxString expected;
};

void PrintTo(const KvmRow& row, std::ostream* os)
{
    *os << row.name;
}

// The KVM table follows the same current language as the main one, so it needs the same reset.
class KVMTranslateTest : public ::testing::TestWithParam<KvmRow> {
protected:
    void TearDown() override { setCurrentLanguage(""); }
};

TEST_P(KVMTranslateTest, fallsBackToEnglish)
{
    setCurrentLanguage(GetParam().code);
    const KVMLanguageTable table;
    EXPECT_EQ(table.translate(GetParam().key).utf8_string(), GetParam().expected.utf8_string());
}

// ZH-CN lacks the ATX entries and FR-FR has no block at all; both give the English text. A key
// that English lacks too comes back unchanged, as does MOUSE_MODE_RELATIVE_STR without the blank
// that belongs to it.
INSTANTIATE_TEST_SUITE_P(Cases, KVMTranslateTest,
    ::testing::Values(
        KvmRow { .name = "English", .code = "EN-US", .key = "VIEW_MENU_ITEM", .expected = "View" },
        KvmRow { .name = "Chinese",
            .code = "ZH-CN",
            .key = "VIEW_MENU_ITEM",
            .expected = wxString::FromUTF8("查看被控端屏幕") },
        KvmRow {
            .name = "ChineseLacksThePowerButtons", .code = "ZH-CN", .key = "ATX_STR", .expected = "ATX" },
        KvmRow { .name = "ChineseLacksThePowerButtonsReset",
            .code = "ZH-CN",
            .key = "ATX_SHORT_PRESS_RESET_STR",
            .expected = "Short Press Reset Button" },
        KvmRow { .name = "LanguageTheTableLacks",
            .code = "FR-FR",
            .key = "STOP_VIEWING_MENU_ITEM",
            .expected = "Stop Viewing" },
        KvmRow { .name = "NoLanguageYet", .code = "", .key = "AUDIO_MENU_ITEM", .expected = "Audio" },
        KvmRow { .name = "KeyWithItsBlank",
            .code = "ZH-CN",
            .key = "MOUSE_MODE_RELATIVE_STR ",
            .expected = wxString::FromUTF8("相对模式") },
        KvmRow { .name = "KeyWithoutItsBlank",
            .code = "ZH-CN",
            .key = "MOUSE_MODE_RELATIVE_STR",
            .expected = "MOUSE_MODE_RELATIVE_STR" },
        KvmRow { .name = "MissingKey", .code = "ZH-CN", .key = "NO_SUCH_KEY", .expected = "NO_SUCH_KEY" },
        KvmRow { .name = "MainTableKeyIsNotInIt",
            .code = "EN-US",
            .key = "USE_MENU_ITEM",
            .expected = "USE_MENU_ITEM" }),
    [](const ::testing::TestParamInfo<KvmRow>& info) { return info.param.name; });

// translateIn() takes the code as an argument and looks no further than that: the key ATX_STR
// comes back as it is for ZH-CN, where translate() would give the English "ATX".
TEST_F(LanguageTest, kvmTranslateInAppliesNoFallback)
{
    const KVMLanguageTable table;

    EXPECT_EQ(table.translateIn("ZH-CN", "ATX_STR"), "ATX_STR");
    EXPECT_EQ(table.translateIn("EN-US", "ATX_STR"), "ATX");
    EXPECT_EQ(table.translateIn("ZH-CN", "SETTINGS_LABEL"), wxString::FromUTF8("视频设置"));
}

TEST_F(LanguageTest, everyKvmKeyIsEnglishUnderACodeTheKvmTableLacks)
{
    const auto blocks = readBlocks(KVMLanguageTable::builtInText());
    ASSERT_EQ(blocks.size(), 2u);
    // The Chinese block is 37 - 33 = 4 entries short of the English one. Both numbers must follow
    // any change to the table.
    ASSERT_EQ(blocks.at("EN-US").size(), 37u);
    ASSERT_EQ(blocks.at("ZH-CN").size(), 33u);

    // A language the main table has but the KVM table does not, so every answer below has to come
    // from the fallback.
    setCurrentLanguage("KO-KO");
    const KVMLanguageTable table;
    // The keys are used as the table writes them, with a trailing blank where there is one,
    // because the lookup needs it.
    for (const auto& [key, text] : blocks.at("EN-US"))
        EXPECT_EQ(table.translate(key), text) << key.utf8_string();
}

} // namespace
