// The per-device hot keys: the stored value read and written, and the
// dialog opened from the device menu's command on the selected tree item,
// its lists worked through the keyboard as a user picks entries.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/stattext.h>
#include <wx/xrc/xmlres.h>

#include "Bus.h"
#include "BusSpy.h"
#include "DeviceTreeItemData.h"
#include "GUIControllerTest.h"
#include "HotKeysController.h"
#include "LogCapture.h"
#include "MainFrame.h"
#include "ModalAnswerer.h"
#include "ModalDialogRun.h"
#include "QVTreeCtrl.h"
#include "UserInput.h"

namespace {

using namespace std::chrono_literals;
using Entry = HotKeysController::HotKeyEntry;

// Checks how a stored text value becomes hot key entries and back, and how a dialog edits that
// value for one device. The value tests call parse and format directly, without a window. The
// dialog tests put a value in the application's configuration where they need one, select a device
// item and send the menu command; openWith then runs the test's steps inside the modal dialog.
// What was saved is read back through stored(). The device has to be selected before the command
// is sent, since the dialog works on the selection.
struct ValueRow {
    std::string name;
    std::string value;
    std::vector<Entry> entries;
    std::string written; // the value the entries write
};

// GoogleTest finds this overload through the type's namespace and prints the row's name in its
// messages instead of the raw bytes of the struct.
void PrintTo(const ValueRow& row, std::ostream* out)
{
    *out << row.name;
}

class HotKeysValueTest : public ::testing::TestWithParam<ValueRow> { };

// The text written may differ from the text read, because parsing normalises it: "U,,7,,49" has no
// modifiers item, which reads as 0, and comes back as "U,,7,0,49".
TEST_P(HotKeysValueTest, readsFiveItemsPerEntryAndWritesThemBack)
{
    const ValueRow& row = GetParam();
    const std::vector<Entry> entries = HotKeysController::parse(wxString::FromUTF8(row.value));
    EXPECT_EQ(entries, row.entries);
    EXPECT_EQ(HotKeysController::format(entries).utf8_string(), row.written);
}

// The five items are kind, serial, address, modifiers and key code. "U,ABC,7,2,49" means use
// device 7 of ABC with CTRL+1, as 2 is CTRL and 49 is the character code of "1". A number has to
// be valid as a whole: "7x" gives 0, not 7. The address is an unsigned 32-bit value, so 4294967295
// is kept and 4294967296 becomes 0. The last argument turns the row's name into the test's name,
// so names must be unique and hold no spaces.
INSTANTIATE_TEST_SUITE_P(Values, HotKeysValueTest,
    ::testing::Values(
        ValueRow { "TwoEntries", "U,ABC,7,2,49,S,ABC,7,1,50",
            { Entry(true, "ABC", 7, 2, 49), Entry(false, "ABC", 7, 1, 50) }, "U,ABC,7,2,49,S,ABC,7,1,50" },
        ValueRow { "Empty", "", {}, "" },
        ValueRow { "EmptyItemsBetweenCommas", "U,,7,,49", { Entry(true, "", 7, 0, 49) }, "U,,7,0,49" },
        ValueRow { "TrailingComma", "S,ABC,7,1,50,", { Entry(false, "ABC", 7, 1, 50) }, "S,ABC,7,1,50" },
        ValueRow { "ShortLastGroupDropped", "U,ABC,7,2,49,S,ABC,7", { Entry(true, "ABC", 7, 2, 49) }, "U,ABC,7,2,49" },
        ValueRow { "LettersInNumbersReadAsZero", "U,ABC,7x,two,4 9", { Entry(true, "ABC", 0, 0, 0) }, "U,ABC,0,0,0" },
        ValueRow { "NegativeAddressReadAsZero", "U,ABC,-7,-2,49", { Entry(true, "ABC", 0, -2, 49) }, "U,ABC,0,-2,49" },
        ValueRow { "AnyKindButUIsStop", "u,ABC,7,2,49", { Entry(false, "ABC", 7, 2, 49) }, "S,ABC,7,2,49" },
        ValueRow { "LargestAddress", "U,ABC,4294967295,8,57", { Entry(true, "ABC", 4294967295u, 8, 57) },
            "U,ABC,4294967295,8,57" },
        ValueRow { "AddressTooLargeReadsAsZero", "U,ABC,4294967296,2,49", { Entry(true, "ABC", 0, 2, 49) },
            "U,ABC,0,2,49" },
        ValueRow { "KeyCodeOfALetterKept", "S,ABC,7,2,65", { Entry(false, "ABC", 7, 2, 65) }, "S,ABC,7,2,65" }),
    [](const ::testing::TestParamInfo<ValueRow>& info) { return info.param.name; });

TEST(HotKeysValueWarningTest, aShortLastGroupIsReportedOnce)
{
    LogCapture log;
    // Seven items make one full group of five; the two left over are dropped with a single
    // warning.
    EXPECT_EQ(HotKeysController::parse("U,ABC,7,2,49,S,ABC").size(), 1u);
    const std::vector<std::string> warnings = log.messages(wxLOG_Warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings.front().find("/General/HotKeys"), std::string::npos) << warnings.front();
    EXPECT_TRUE(HotKeysController::parse("U,ABC,7,2,49,S,ABC,7,1,50").size() == 2);
    // The capture still holds the first warning, so an unchanged count of one shows that the
    // complete value added none.
    EXPECT_EQ(log.messages(wxLOG_Warning).size(), 1u);
}

TEST(HotKeysTextTest, namesTheModifiersInOrderAndTheDigit)
{
    // The modifiers are bits: 1 ALT, 2 CTRL, 4 SHIFT, 8 WIN. The text has its own fixed order, not
    // that of the bits, so 6 = 4 + 2 reads "SHIFT+CTRL" and 15 names all four.
    EXPECT_EQ(HotKeysController::formatHotKeyText(0), "");
    EXPECT_EQ(HotKeysController::formatHotKeyText(1), "ALT");
    EXPECT_EQ(HotKeysController::formatHotKeyText(2), "CTRL");
    EXPECT_EQ(HotKeysController::formatHotKeyText(6), "SHIFT+CTRL");
    EXPECT_EQ(HotKeysController::formatHotKeyText(15), "SHIFT+CTRL+ALT+WIN");
    // The key is a character code, so 48 stands for the digit 0 and 53 for 5.
    EXPECT_EQ(HotKeysController::combinationText(2, 48), "CTRL+0");
    EXPECT_EQ(HotKeysController::combinationText(6, 53), "SHIFT+CTRL+5");
}

std::vector<std::string> itemsOf(wxChoice& choice)
{
    std::vector<std::string> items;
    for (unsigned n = 0; n < choice.GetCount(); ++n)
        items.push_back(choice.GetString(n).utf8_string());
    return items;
}

bool holds(wxChoice& choice, const char* text)
{
    // The second argument makes the search case-sensitive.
    return choice.FindString(text, true) != wxNOT_FOUND;
}

// The full list in the order expected on screen: ALT+0 to ALT+9, CTRL+0 to CTRL+9, then "None",
// which makes 2 * 10 + 1 = 21 items.
std::vector<std::string> allCombinationsAndNone()
{
    std::vector<std::string> items;
    for (const char* modifier : { "ALT", "CTRL" })
        for (int digit = 0; digit <= 9; ++digit)
            items.push_back(std::string(modifier) + "+" + std::to_string(digit));
    items.push_back("None");
    return items;
}

class HotKeysDialogTest : public GUIControllerTest {
protected:
    void SetUp() override
    {
        GUIControllerTest::SetUp();
        makeAndStartController();
    }

    // A device item under the root, selected alone.
    void selectDevice(const wxString& serial, std::uint32_t address, const wxString& product = "Widget")
    {
        // The tree item takes ownership of the record and deletes it with itself, so it must come
        // from new and is not freed here.
        auto* record = new DeviceTreeItemData;
        record->serverSerial = serial;
        record->address = address;
        record->product = product;
        const wxTreeItemId item = tree().AppendItem(tree().GetRootItem(), product, -1, -1, record);
        // A test may call this several times. Earlier items stay in the tree, so their selection
        // has to be cleared for the new one to stand alone.
        tree().UnselectAll();
        tree().SelectItem(item);
    }

    // Chooses the command of the device menu, which runs the dialog, and
    // works in it with the steps; the code the run ended with.
    int openWith(const ModalDialogRun::Steps& steps)
    {
        // Must exist before the command is sent: the event is handled at once, and the call does
        // not return until the modal dialog has ended.
        ModalDialogRun run(steps);
        wxCommandEvent command(wxEVT_MENU, XRCID("hotKeysMenuItem"));
        frame().ProcessWindowEvent(command);
        // Expectations inside the steps only count if the steps ran, so a run that did not finish
        // is a failure of its own.
        EXPECT_TRUE(run.finished());
        return run.returnCode();
    }

    // Picks the text in the list with the arrow keys, as a user does.
    bool pick(wxDialog& dialog, wxChoice& choice, const std::string& text)
    {
        // The pointer over the dialog, so that it takes the keys.
        return user.click(*this, *XRCCTRL(dialog, "stopUsingStaticText", wxStaticText))
            && user.pick(*this, choice, wxString::FromUTF8(text));
    }

    wxChoice& useList(wxDialog& dialog) { return *XRCCTRL(dialog, "useChoice", wxChoice); }
    wxChoice& stopList(wxDialog& dialog) { return *XRCCTRL(dialog, "stopUsingChoice", wxChoice); }

    // The default "?" tells a value that was never stored from one stored as empty text.
    std::string stored() { return application.configReadString(HotKeysController::kConfigKey, "?").utf8_string(); }

    // The click is handled by the event loop, so this pumps until the dialog has left its modal
    // state; a failed click or wait gives false.
    bool clickOk(wxDialog& dialog)
    {
        return user.click(*this, *XRCCTRL(dialog, "okButton", wxButton)) && pumpUntil([&] { return !dialog.IsModal(); });
    }

    UserInput user;
};

TEST_F(HotKeysDialogTest, withNothingStoredBothListsOfferNoneAndTwentyCombinationsInOrder)
{
    selectDevice("ABC", 7, "Label Printer");
    openWith([&](wxDialog& dialog) {
        EXPECT_EQ(dialog.GetTitle(), "Setup Hot Keys (Label Printer)");
        EXPECT_EQ(dialog.GetSize(), dialog.FromDIP(wxSize(400, 300)));
        EXPECT_EQ(itemsOf(useList(dialog)), allCombinationsAndNone());
        EXPECT_EQ(itemsOf(stopList(dialog)), allCombinationsAndNone());
        EXPECT_EQ(useList(dialog).GetStringSelection(), "None");
        EXPECT_EQ(stopList(dialog).GetStringSelection(), "None");
    });
}

TEST_F(HotKeysDialogTest, aStoredCombinationIsOfferedOnlyToItsOwnerInItsOwnKind)
{
    // CTRL+3 to use and ALT+2 to stop using device 7 of ABC.
    application.set(HotKeysController::kConfigKey, "U,ABC,7,2,51,S,ABC,7,1,50");
    struct Device {
        const char* serial;
        std::uint32_t address;
    };
    // Another address, and a serial that differs only in case, are other
    // devices.
    for (const Device device : { Device { "ABC", 8 }, Device { "abc", 7 } }) {
        SCOPED_TRACE(std::string(device.serial) + " " + std::to_string(device.address));
        selectDevice(device.serial, device.address);
        openWith([&](wxDialog& dialog) {
            for (wxChoice* list : { &useList(dialog), &stopList(dialog) }) {
                EXPECT_FALSE(holds(*list, "CTRL+3"));
                EXPECT_FALSE(holds(*list, "ALT+2"));
                // The 21 items less the two combinations that device 7 of ABC holds. A combination
                // taken for either kind is missing from both lists of another device.
                EXPECT_EQ(list->GetCount(), 19u);
                EXPECT_EQ(list->GetStringSelection(), "None");
            }
        });
    }
    selectDevice("ABC", 7);
    openWith([&](wxDialog& dialog) {
        // The owner sees its combination selected in the list of its kind, but the other list
        // leaves it out, so one combination cannot both use and stop using the device.
        EXPECT_EQ(useList(dialog).GetStringSelection(), "CTRL+3");
        EXPECT_FALSE(holds(useList(dialog), "ALT+2"));
        EXPECT_EQ(stopList(dialog).GetStringSelection(), "ALT+2");
        EXPECT_FALSE(holds(stopList(dialog), "CTRL+3"));
    });
}

TEST_F(HotKeysDialogTest, pickingACombinationForUseTakesItFromTheStopListUntilAnotherIsPicked)
{
    selectDevice("ABC", 7);
    openWith([&](wxDialog& dialog) {
        ASSERT_TRUE(pick(dialog, useList(dialog), "CTRL+3"));
        EXPECT_FALSE(holds(stopList(dialog), "CTRL+3"));
        EXPECT_TRUE(holds(stopList(dialog), "None"));
        ASSERT_TRUE(pick(dialog, useList(dialog), "CTRL+5"));
        // Moving the use list on to CTRL+5 gives CTRL+3 back to the stop list.
        EXPECT_TRUE(holds(stopList(dialog), "CTRL+3"));
        EXPECT_FALSE(holds(stopList(dialog), "CTRL+5"));
        // And the other way round.
        ASSERT_TRUE(pick(dialog, stopList(dialog), "ALT+1"));
        EXPECT_FALSE(holds(useList(dialog), "ALT+1"));
        ASSERT_TRUE(pick(dialog, stopList(dialog), "None"));
        EXPECT_TRUE(holds(useList(dialog), "ALT+1"));
        EXPECT_TRUE(holds(useList(dialog), "None"));
        // The stop list is back at "None" and holds nothing, so the use list is complete. The stop
        // list still lacks CTRL+5, which leaves 20.
        EXPECT_EQ(useList(dialog).GetCount(), 21u);
        EXPECT_EQ(stopList(dialog).GetCount(), 20u);
    });
}

TEST_F(HotKeysDialogTest, noneRemovesTheDevicesUseEntryAndKeepsTheOthersInOrder)
{
    // Four entries, of which the second and fourth belong to the selected device. Only the second
    // is of the use kind, so only that one may go.
    application.set(HotKeysController::kConfigKey, "S,X,1,1,48,U,ABC,7,2,49,U,Y,2,1,57,S,ABC,7,1,50");
    selectDevice("ABC", 7);
    BusSpy spy { BUS_HOT_KEYS_CHANGED };
    const int code = openWith([&](wxDialog& dialog) {
        ASSERT_TRUE(pick(dialog, useList(dialog), "None"));
        ASSERT_TRUE(clickOk(dialog));
    });
    EXPECT_EQ(code, wxID_OK);
    EXPECT_EQ(stored(), "S,X,1,1,48,U,Y,2,1,57,S,ABC,7,1,50");
    // The announcement comes through the event loop, so it may arrive after the dialog has closed
    // and has to be waited for.
    ASSERT_TRUE(pumpUntil([&] { return spy.count(BUS_HOT_KEYS_CHANGED) == 1; }));
}

TEST_F(HotKeysDialogTest, aCombinationPickedForADeviceWithoutOneIsAppended)
{
    application.set(HotKeysController::kConfigKey, "S,X,1,1,48");
    selectDevice("ABC", 7);
    openWith([&](wxDialog& dialog) {
        ASSERT_TRUE(pick(dialog, useList(dialog), "CTRL+9"));
        ASSERT_TRUE(pick(dialog, stopList(dialog), "ALT+3"));
        ASSERT_TRUE(clickOk(dialog));
    });
    // CTRL+9 is written as 2,57 and ALT+3 as 1,51. Both follow the entry of the other device, use
    // before stop.
    EXPECT_EQ(stored(), "S,X,1,1,48,U,ABC,7,2,57,S,ABC,7,1,51");
}

TEST_F(HotKeysDialogTest, aHandWrittenShiftCtrlEntryIsShownAndWrittenBackUnchanged)
{
    // Modifiers 6 with key 53 is SHIFT+CTRL+5, which is not among the twenty combinations normally
    // offered. It has to be added to the use list, or OK could not write it back.
    application.set(HotKeysController::kConfigKey, "U,ABC,7,6,53");
    selectDevice("ABC", 7);
    openWith([&](wxDialog& dialog) {
        EXPECT_EQ(useList(dialog).GetStringSelection(), "SHIFT+CTRL+5");
        EXPECT_FALSE(holds(stopList(dialog), "SHIFT+CTRL+5"));
        ASSERT_TRUE(clickOk(dialog));
    });
    EXPECT_EQ(stored(), "U,ABC,7,6,53");
}

TEST_F(HotKeysDialogTest, anEntryWhoseKeyIsNoDigitIsKeptUntilACombinationReplacesIt)
{
    // Code 65 is the letter A, so neither entry can be shown as a combination and both lists stand
    // at "None".
    application.set(HotKeysController::kConfigKey, "S,ABC,7,2,65,U,ABC,7,1,65");
    selectDevice("ABC", 7);
    openWith([&](wxDialog& dialog) {
        EXPECT_EQ(stopList(dialog).GetStringSelection(), "None");
        EXPECT_EQ(useList(dialog).GetStringSelection(), "None");
        EXPECT_EQ(itemsOf(stopList(dialog)), allCombinationsAndNone());
        ASSERT_TRUE(clickOk(dialog));
    });
    // "None" left untouched is not the same as "None" picked: OK keeps these entries, whereas
    // picking it removes one.
    EXPECT_EQ(stored(), "S,ABC,7,2,65,U,ABC,7,1,65");

    openWith([&](wxDialog& dialog) {
        ASSERT_TRUE(pick(dialog, stopList(dialog), "CTRL+4"));
        ASSERT_TRUE(clickOk(dialog));
    });
    // The new combination replaces the stop entry in its place, at the front, rather than being
    // appended; the use entry keeps its key 65. The device was still selected from before.
    EXPECT_EQ(stored(), "S,ABC,7,2,52,U,ABC,7,1,65");
}

enum class Ending { Ok, Cancel, CloseBox, Escape };

struct EndingRow {
    std::string name;
    Ending ending;
};

void PrintTo(const EndingRow& row, std::ostream* out)
{
    *out << row.name;
}

// The parameter comes in through WithParamInterface because the dialog fixture already derives
// from the GoogleTest base class, which TestWithParam would bring in a second time.
class HotKeysEndingTest : public HotKeysDialogTest, public ::testing::WithParamInterface<EndingRow> { };

TEST_P(HotKeysEndingTest, okRewritesTheSameValueAndAnnouncesItOnceAndTheOthersDoNothing)
{
    const std::string value = "U,ABC,7,2,49,S,Q,3,1,50";
    application.set(HotKeysController::kConfigKey, value);
    selectDevice("ABC", 7);
    BusSpy spy { BUS_HOT_KEYS_CHANGED };
    // Taken after the value was set up, so that only writes made by the dialog are counted.
    const std::size_t writes = application.writeCount();
    const int code = openWith([&](wxDialog& dialog) {
        switch (GetParam().ending) {
        case Ending::Ok:
            ASSERT_TRUE(clickOk(dialog));
            break;
        case Ending::Cancel:
            ASSERT_TRUE(user.click(*this, *XRCCTRL(dialog, "cancelButton", wxButton)));
            break;
        case Ending::CloseBox:
            dialog.Close(); // what the window manager's close box sends
            break;
        case Ending::Escape:
            ASSERT_TRUE(user.click(*this, *XRCCTRL(dialog, "stopUsingStaticText", wxStaticText)));
            ASSERT_TRUE(user.press(WXK_ESCAPE));
            break;
        }
        // Cancel, the close box and Escape are waited for here; for OK, clickOk has already waited
        // and this passes at once.
        ASSERT_TRUE(pumpUntil([&] { return !dialog.IsModal(); }));
    });
    // An event that should not come cannot be waited for, so the loop runs a little longer to let
    // an extra announcement arrive before the counts are checked.
    pumpFor(100ms);
    EXPECT_EQ(stored(), value);
    if (GetParam().ending == Ending::Ok) {
        EXPECT_EQ(code, wxID_OK);
        // OK writes once even though the value is unchanged.
        EXPECT_EQ(application.writeCount(), writes + 1);
        EXPECT_EQ(spy.count(BUS_HOT_KEYS_CHANGED), 1u);
    } else {
        EXPECT_EQ(code, wxID_CANCEL);
        EXPECT_EQ(application.writeCount(), writes);
        EXPECT_EQ(spy.count(BUS_HOT_KEYS_CHANGED), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Endings, HotKeysEndingTest,
    ::testing::Values(EndingRow { "Ok", Ending::Ok }, EndingRow { "Cancel", Ending::Cancel },
        EndingRow { "CloseBox", Ending::CloseBox }, EndingRow { "Escape", Ending::Escape }),
    [](const ::testing::TestParamInfo<EndingRow>& info) { return info.param.name; });

TEST_F(HotKeysDialogTest, nothingOpensWithoutADeviceFirstInTheSelection)
{
    int opened = 0;
    // Counts the dialogs and answers them with Cancel, so one that opened by mistake would not
    // leave the test stuck in a modal loop.
    ModalAnswerer answerer([&](wxDialog&) {
        ++opened;
        return static_cast<int>(wxID_CANCEL);
    });
    wxCommandEvent command(wxEVT_MENU, XRCID("hotKeysMenuItem"));
    tree().UnselectAll();
    frame().ProcessWindowEvent(command);
    // The root is a selected item but carries no device, a different case from the empty selection
    // above.
    tree().SelectItem(tree().GetRootItem());
    frame().ProcessWindowEvent(command);
    EXPECT_EQ(opened, 0);

    // The counter-check: with a device selected the same command does open a dialog, so the zero
    // above is not due to a command that reaches no handler.
    selectDevice("ABC", 7);
    frame().ProcessWindowEvent(command);
    EXPECT_EQ(opened, 1);
}

} // namespace
