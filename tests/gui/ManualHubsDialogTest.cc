// The manual server list, opened by the root menu's command and worked in
// while it is up: its requests are read off the bus, its list off the
// control.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/notebook.h>
#include <wx/stattext.h>
#include <wx/textdlg.h>
#include <wx/xrc/xmlres.h>

#include "Bus.h"
#include "BusSpy.h"
#include "GUIControllerTest.h"
#include "HostPortPayload.h"
#include "MainFrame.h"
#include "MessageBoxEvent.h"
#include "ModalAnswerer.h"
#include "ModalDialogRun.h"
#include "ManualHubsDialogController.h"
#include "ManualHubsList.h"
#include "StringPayload.h"
#include "UserInput.h"

namespace {

using namespace std::chrono_literals;

// The one text for each refused entry, whether the host, the port or the whole entry is at fault.
const char* const kRefusal = "Please enter the address in the format host:port, with a port from 1 to 65535.";
// 22 characters, one "-", neither ":" nor ".".
const char* const kSkylaneAddress = "3mJr7AoUXx2Wqd-2D3vfXa";

// The list box must exist: the pointer is followed without a check, so a dialog without a
// "listBox" would crash the test rather than fail it.
wxListBox& listOf(wxDialog& dialog)
{
    return *XRCCTRL(dialog, "listBox", wxListBox);
}

// Reads the control and not the stored key, so the rows come in the order the dialog shows them,
// which differs from the key's.
std::vector<std::string> rowsOf(wxDialog& dialog)
{
    std::vector<std::string> rows;
    wxListBox& list = listOf(dialog);
    for (unsigned n = 0; n < list.GetCount(); ++n)
        rows.push_back(list.GetString(n).utf8_string());
    return rows;
}

// Selects exactly these rows.
void selectRows(wxDialog& dialog, const std::vector<std::string>& rows)
{
    wxListBox& list = listOf(dialog);
    // In a list with multiple selection SetSelection() adds to what is selected, so earlier
    // selections have to go first.
    list.DeselectAll();
    for (const std::string& row : rows) {
        // Compares with case, since the tests tell "Lab:7575" from a lowercase entry. A row not
        // found ends this helper with a fatal failure, but the steps that called it go on.
        const int index = list.FindString(wxString::FromUTF8(row), true);
        ASSERT_NE(index, wxNOT_FOUND) << row;
        list.SetSelection(index);
    }
}

// Works in the dialog from inside its modal run. The spy records what the dialog posts, while the
// titles of prompts and message boxes are kept in two lists of their own, so that a test can tell
// which of them came up.
class ManualHubsDialogTest : public GUIControllerTest {
protected:
    void SetUp() override
    {
        GUIControllerTest::SetUp();
        makeAndStartController();
        // After the controller, so that it sees each message before the
        // main window shows it and keeps it.
        spy = std::make_unique<BusSpy>(std::initializer_list<BusEventId> { BUS_ADD_MANUAL_HUB,
            BUS_REMOVE_MANUAL_HUB, BUS_ADD_SKYLANE_HUB, BUS_REMOVE_SKYLANE_HUB, BUS_TOGGLE_REVERSE_LOOKUP,
            BUS_TOGGLE_SSL_REVERSE_LOOKUP, BUS_DISPLAY_SINGLE_MESSAGE_BOX });
    }

    void TearDown() override
    {
        // Undone in the reverse order of SetUp: the spy leaves before the base class takes down
        // what it listened to.
        spy.reset();
        GUIControllerTest::TearDown();
    }

    // Chooses the root menu's command and works in the dialog with the
    // steps; the message boxes shown meanwhile are closed and their texts
    // kept.
    void openWith(const ModalDialogRun::Steps& steps)
    {
        ModalDialogRun run([&](wxDialog& dialog) {
            // Lives as long as the steps, so that a message box raised in any of them is answered
            // with OK; unanswered, it would hold up the steps behind its own modal loop.
            ModalAnswerer boxes([&](wxDialog& box) {
                boxesShown.push_back(box.GetTitle().utf8_string());
                return wxID_OK;
            });
            steps(dialog);
        });
        wxCommandEvent command(wxEVT_MENU, XRCID("manualHubsMenuItem"));
        // Handled on the spot: the call comes back only when the dialog's modal run is over. So
        // the run must be made before it, and finished() can be checked after it without pumping.
        // It is false if no dialog opened.
        frame().ProcessWindowEvent(command);
        EXPECT_TRUE(run.finished());
    }

    // Presses Add and answers its prompt with the text and button.
    void add(wxDialog& dialog, const std::string& typed, int button = wxID_OK)
    {
        {
            // Lives in a block of its own, which ends before settle(): the prompt is answered
            // here, while a refusal shown in a later turn goes to the answerer made in openWith().
            ModalAnswerer prompt([&](wxDialog& entry) {
                prompts.push_back(entry.GetTitle().utf8_string());
                EXPECT_TRUE(ModalAnswerer::typeInto(entry, wxString::FromUTF8(typed)));
                return button;
            });
            // The prompt opens and is answered within this call, so the typed text has been dealt
            // with when it returns.
            press(dialog, "addButton");
        }
        // Every post has been made by now; they arrive with the next turn.
        settle();
    }

    // Runs the event loop for 100 ms by waiting for a condition that only time makes true. Posted
    // events arrive meanwhile, and the tests that expect none get a fair chance to see one.
    void settle()
    {
        const auto until = std::chrono::steady_clock::now() + 100ms;
        (void)pumpUntil([&] { return std::chrono::steady_clock::now() >= until; });
    }

    // The texts of the messages in the order they were posted. Reading them also checks the style
    // of each, so a test that skips this call leaves the style unchecked.
    std::vector<std::string> messages() const
    {
        std::vector<std::string> texts;
        for (std::size_t n = 0; n < spy->count(BUS_DISPLAY_SINGLE_MESSAGE_BOX); ++n) {
            const auto box = spy->payload<MessageBoxEvent>(BUS_DISPLAY_SINGLE_MESSAGE_BOX, n);
            EXPECT_EQ(box->style, 516);
            texts.push_back(box->message.utf8_string());
        }
        return texts;
    }

    // A pointer, because it has to be made after the controller and dropped before the base class
    // is torn down; a plain member would exist before SetUp runs.
    std::unique_ptr<BusSpy> spy;
    // The titles of the prompts that add() answered, one for each time a prompt came up.
    std::vector<std::string> prompts;
    // The titles of the message boxes really shown, as opposed to messages(), which tells what was
    // asked for on the bus.
    std::vector<std::string> boxesShown;
    UserInput user;
};

TEST_F(ManualHubsDialogTest, opensWithTheStoredListSortedItsEmptyItemsAndBothSwitches)
{
    // Out of order, with two commas in a row and one at the end. The dialog must sort the entries
    // and show a single empty row, at the top. Set before the dialog opens, since it fills its
    // list from the key.
    application.set(kManualHubsKey, "zeta:7575,,alpha:7575,3mJr7AoUXx2Wqd-2D3vfXa,");
    application.set("/General/ReverseLookup", "1");
    openWith([&](wxDialog& dialog) {
        EXPECT_EQ(dialog.GetTitle(), "USB Servers");
        EXPECT_EQ(dialog.GetParent(), &frame());
        EXPECT_EQ(rowsOf(dialog), (std::vector<std::string> { "", "3mJr7AoUXx2Wqd-2D3vfXa", "alpha:7575", "zeta:7575" }));
        EXPECT_TRUE(listOf(dialog).HasMultipleSelection());
        EXPECT_GE(listOf(dialog).GetSize().GetWidth(), 320);
        EXPECT_TRUE(XRCCTRL(dialog, "reverseCheckBox", wxCheckBox)->GetValue());
        // Only the first switch was stored above, so this one shows that an absent key means off.
        EXPECT_FALSE(XRCCTRL(dialog, "sslReverseCheckBox", wxCheckBox)->GetValue());
        auto* notebook = XRCCTRL(dialog, "specifyHubsNotebook", wxNotebook);
        ASSERT_NE(notebook, nullptr);
        EXPECT_EQ(notebook->GetSelection(), 0);
        EXPECT_EQ(notebook->GetPageText(0), "USB Servers");
        EXPECT_EQ(XRCCTRL(dialog, "addButton", wxButton)->GetLabelText(), "Add");
        EXPECT_EQ(XRCCTRL(dialog, "delButton", wxButton)->GetLabelText(), "Remove");
        EXPECT_EQ(XRCCTRL(dialog, "wxID_OK", wxButton)->GetLabelText(), "Close");
        EXPECT_EQ(XRCCTRL(dialog, "reverseCheckBox", wxCheckBox)->GetLabelText(), "Enable Reverse Connections");
    });
    // Opening and closing alone must change nothing: no request is posted, and the key keeps its
    // order and its empty items, so the sorting is for display only.
    EXPECT_TRUE(spy->seen().empty());
    EXPECT_EQ(application.configReadString(kManualHubsKey, "?"), "zeta:7575,,alpha:7575,3mJr7AoUXx2Wqd-2D3vfXa,");
}

TEST_F(ManualHubsDialogTest, theAddPromptProposesAHostAtTheDefaultPort)
{
    std::string message;
    std::string proposed;
    openWith([&](wxDialog& dialog) {
        // Answers the prompt itself instead of through add(), which would type over the proposed
        // text before it could be read.
        ModalAnswerer prompt([&](wxDialog& entry) {
            auto& text = dynamic_cast<wxTextEntryDialog&>(entry);
            proposed = text.GetValue().utf8_string();
            // The prompt's text may be spread over several labels, one per line, so all of them
            // are joined, without anything between them.
            for (wxWindow* child : entry.GetChildren())
                if (auto* label = dynamic_cast<wxStaticText*>(child))
                    message += label->GetLabel().utf8_string();
            return wxID_CANCEL;
        });
        press(dialog, "addButton");
    });
    EXPECT_EQ(proposed, "hostname:7575");
    EXPECT_EQ(message, "Enter the Server to add in the format host:port, or an Skylane address");
}

// One entry typed into the prompt and what must come of it. The defaults stand for no effect at
// all: nothing stored before, nothing posted, no rows. The rows are the whole list afterwards, so
// a case with something stored has to name that too.
struct AddRow {
    std::string name;
    std::string typed;
    int button = wxID_OK;
    std::string stored = "";
    // Without the message box of a refusal, which the test adds by itself when "refused" is set.
    std::vector<BusEventId> posted = {};
    // Compared only when set; the cases that post no host and port leave it out.
    std::optional<HostPortPayload> server = std::nullopt;
    std::vector<std::string> rows = {};
    bool refused = false;
};

// Names the case in GoogleTest's output in place of the raw bytes of the struct.
void PrintTo(const AddRow& row, std::ostream* out)
{
    *out << row.name;
}

class ManualHubsAddTest : public ManualHubsDialogTest, public ::testing::WithParamInterface<AddRow> { };

TEST_P(ManualHubsAddTest, postsAndListsWhatWasTypedOrRefusesIt)
{
    const AddRow& row = GetParam();
    application.set(kManualHubsKey, wxString::FromUTF8(row.stored));
    std::vector<std::string> rows;
    openWith([&](wxDialog& dialog) {
        add(dialog, row.typed, row.button);
        rows = rowsOf(dialog);
    });
    // Exactly one prompt: a refused entry gives its message and does not ask again.
    EXPECT_EQ(prompts, (std::vector<std::string> { "Quorvane Client" }));
    EXPECT_EQ(rows, row.rows);
    std::vector<BusEventId> posted = row.posted;
    // The refused cases list no events, so the message has to be the only thing on the bus: no
    // request may go out along with it.
    if (row.refused)
        posted.push_back(BUS_DISPLAY_SINGLE_MESSAGE_BOX);
    EXPECT_EQ(spy->ids(), posted);
    if (row.server) {
        EXPECT_EQ(*spy->payload<HostPortPayload>(BUS_ADD_MANUAL_HUB), *row.server);
    }
    if (row.refused) {
        EXPECT_EQ(messages(), (std::vector<std::string> { kRefusal }));
    }
    // The dialog writes nothing itself: adding is the lookup's.
    EXPECT_EQ(application.configReadString(kManualHubsKey, "?"), wxString::FromUTF8(row.stored));
}

// The port must be a whole number from 1 to 65535: 65535 passes, while 0, 65536, -1 and "75x" are
// refused. Left out, it becomes 7575, so "myserver" is listed as "myserver:7575". The Skylane
// address has no colon either but goes out as its own kind of request. "hostname:7575", the
// proposal left as it was, counts as nothing typed and gives no message. A comma is refused in a
// host because it parts the entries of the stored list.
INSTANTIATE_TEST_SUITE_P(Entries, ManualHubsAddTest,
    ::testing::Values(AddRow { .name = "ProposedTextUnchanged", .typed = "hostname:7575" },
        AddRow { .name = "Cancelled", .typed = "lab:7000", .button = wxID_CANCEL },
        AddRow { .name = "NoPortTakesTheDefault",
            .typed = "myserver",
            .posted = { BUS_ADD_MANUAL_HUB },
            .server = HostPortPayload("myserver", 7575),
            .rows = { "myserver:7575" } },
        AddRow { .name = "BlanksTrimmed",
            .typed = "  lab.example:7000 \t",
            .posted = { BUS_ADD_MANUAL_HUB },
            .server = HostPortPayload("lab.example", 7000),
            .rows = { "lab.example:7000" } },
        AddRow { .name = "HighestPort",
            .typed = "lab:65535",
            .posted = { BUS_ADD_MANUAL_HUB },
            .server = HostPortPayload("lab", 65535),
            .rows = { "lab:65535" } },
        AddRow { .name = "SkylaneAddressListedAsTyped",
            .typed = kSkylaneAddress,
            .posted = { BUS_ADD_SKYLANE_HUB },
            .rows = { kSkylaneAddress } },
        AddRow { .name = "DuplicatePostedAgainListedOnce",
            .typed = "lab:7000",
            .stored = "lab:7000",
            .posted = { BUS_ADD_MANUAL_HUB },
            .server = HostPortPayload("lab", 7000),
            .rows = { "lab:7000" } },
        AddRow { .name = "EmptyText", .typed = "", .refused = true },
        AddRow { .name = "EmptyHost", .typed = ":7575", .refused = true },
        AddRow { .name = "PortZero", .typed = "lab:0", .refused = true },
        AddRow { .name = "PortBeyondRange", .typed = "lab:65536", .refused = true },
        AddRow { .name = "PortNegative", .typed = "lab:-1", .refused = true },
        AddRow { .name = "PortNotANumber", .typed = "lab:http", .refused = true },
        AddRow { .name = "PortWithTrailingText", .typed = "lab:75x", .refused = true },
        AddRow { .name = "BlankInsideHost", .typed = "my lab:7575", .refused = true },
        AddRow { .name = "CommaInHost", .typed = "a,b:7575", .stored = "x:1", .rows = { "x:1" }, .refused = true }),
    [](const ::testing::TestParamInfo<AddRow>& info) { return info.param.name; });

TEST_F(ManualHubsDialogTest, theSkylaneAddressIsPostedAsTyped)
{
    openWith([&](wxDialog& dialog) { add(dialog, kSkylaneAddress); });
    // Fatal on purpose: the payload on the next line is followed without a check and needs the
    // event to be there.
    ASSERT_EQ(spy->count(BUS_ADD_SKYLANE_HUB), 1u);
    EXPECT_EQ(spy->payload<StringPayload>(BUS_ADD_SKYLANE_HUB)->string, kSkylaneAddress);
}

// The message makes the whole way: posted once on the bus, then shown by the main window as a box
// with the application's title. The entry stays in the list and no removal is posted.
TEST_F(ManualHubsDialogTest, removeWithNothingSelectedGivesTheMessageOnly)
{
    application.set(kManualHubsKey, "lab:7000");
    std::vector<std::string> rows;
    openWith([&](wxDialog& dialog) {
        press(dialog, "delButton");
        settle();
        rows = rowsOf(dialog);
    });
    EXPECT_EQ(spy->ids(), (std::vector<BusEventId> { BUS_DISPLAY_SINGLE_MESSAGE_BOX }));
    EXPECT_EQ(messages(), (std::vector<std::string> { "Please select an item from the list before clicking this Delete button." }));
    EXPECT_EQ(boxesShown, (std::vector<std::string> { "Quorvane Client" }));
    EXPECT_EQ(rows, (std::vector<std::string> { "lab:7000" }));
}

TEST_F(ManualHubsDialogTest, removeSendsOneRequestPerSelectedEntryInOrderAndDropsThem)
{
    application.set(kManualHubsKey, "zeta:7575,alpha:7000,3mJr7AoUXx2Wqd-2D3vfXa,keep:1");
    std::vector<std::string> rows;
    openWith([&](wxDialog& dialog) {
        // Selected in another order than the list's. The requests below follow the rows from top
        // to bottom, so the Skylane address comes first, then alpha, then zeta.
        selectRows(dialog, { "zeta:7575", "alpha:7000", kSkylaneAddress });
        press(dialog, "delButton");
        settle();
        rows = rowsOf(dialog);
    });
    EXPECT_EQ(rows, (std::vector<std::string> { "keep:1" }));
    EXPECT_EQ(spy->ids(), (std::vector<BusEventId> { BUS_REMOVE_SKYLANE_HUB, BUS_REMOVE_MANUAL_HUB, BUS_REMOVE_MANUAL_HUB }));
    EXPECT_EQ(spy->payload<StringPayload>(BUS_REMOVE_SKYLANE_HUB)->string, kSkylaneAddress);
    EXPECT_EQ(*spy->payload<HostPortPayload>(BUS_REMOVE_MANUAL_HUB, 0), HostPortPayload("alpha", 7000));
    EXPECT_EQ(*spy->payload<HostPortPayload>(BUS_REMOVE_MANUAL_HUB, 1), HostPortPayload("zeta", 7575));
    // Entries the lookup finds by their request are the lookup's to drop.
    EXPECT_EQ(application.configReadString(kManualHubsKey, "?"), "zeta:7575,alpha:7000,3mJr7AoUXx2Wqd-2D3vfXa,keep:1");
}

TEST_F(ManualHubsDialogTest, handWrittenEntriesTheRequestCannotNameAreDroppedFromTheKeyByTheirText)
{
    // Hand-written entries that Add would not have stored this way: a capital letter, no port, an
    // empty item and a port that is no number.
    application.set(kManualHubsKey, "Lab:7575,nocolon,,web:http,ok:7000");
    std::vector<std::string> rows;
    openWith([&](wxDialog& dialog) {
        selectRows(dialog, { "", "Lab:7575", "nocolon", "web:http" });
        press(dialog, "delButton");
        settle();
        rows = rowsOf(dialog);
    });
    EXPECT_EQ(rows, (std::vector<std::string> { "ok:7000" }));
    // Here the dialog does write the key itself: the four entries go by their exact text, the
    // empty item included, and only the one not selected is left.
    EXPECT_EQ(application.configReadString(kManualHubsKey, "?"), "ok:7000");
    ASSERT_EQ(spy->count(BUS_REMOVE_MANUAL_HUB), 4u);
    // Requests are still posted for all four, in the order of the rows. A missing or unreadable
    // port goes out as 0, so "nocolon" becomes host "nocolon" with port 0 and not the default 7575
    // that Add would fill in.
    EXPECT_EQ(*spy->payload<HostPortPayload>(BUS_REMOVE_MANUAL_HUB, 0), HostPortPayload("", 0));
    EXPECT_EQ(*spy->payload<HostPortPayload>(BUS_REMOVE_MANUAL_HUB, 1), HostPortPayload("Lab", 7575));
    EXPECT_EQ(*spy->payload<HostPortPayload>(BUS_REMOVE_MANUAL_HUB, 2), HostPortPayload("nocolon", 0));
    EXPECT_EQ(*spy->payload<HostPortPayload>(BUS_REMOVE_MANUAL_HUB, 3), HostPortPayload("web", 0));
}

TEST_F(ManualHubsDialogTest, theDeleteKeyRemovesTheSelectionAndOtherKeysReachTheList)
{
    application.set(kManualHubsKey, "alpha:7000,beta:7000,gamma:7000");
    int listKeys = 0;
    std::vector<std::string> afterOtherKey;
    std::vector<std::string> afterDelete;
    openWith([&](wxDialog& dialog) {
        wxListBox& list = listOf(dialog);
        // Counts the keys that get as far as the list. Skip() passes each one on, so the list
        // still handles it as usual.
        list.Bind(wxEVT_KEY_DOWN, [&](wxKeyEvent& event) {
            ++listKeys;
            event.Skip();
        });
        // Keys reach the window the window manager has activated, which
        // under load can be later than the toolkit's own focus says.
        ASSERT_TRUE(user.clickUntilActive(*this, list));
        list.SetFocus();
        ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == &list; }));
        selectRows(dialog, { "beta:7000" });
        ASSERT_TRUE(user.press(WXK_DOWN));
        ASSERT_TRUE(pumpUntil([&] { return listKeys == 1; }));
        afterOtherKey = rowsOf(dialog);
        // Selected anew, because the Down key may have moved the selection away from "beta:7000".
        selectRows(dialog, { "beta:7000" });
        ASSERT_TRUE(user.press(WXK_DELETE));
        ASSERT_TRUE(pumpUntil([&] { return rowsOf(dialog).size() == 2; }));
        afterDelete = rowsOf(dialog);
    });
    EXPECT_EQ(afterOtherKey, (std::vector<std::string> { "alpha:7000", "beta:7000", "gamma:7000" }));
    EXPECT_EQ(afterDelete, (std::vector<std::string> { "alpha:7000", "gamma:7000" }));
    // Still 1 after two key presses: Down reached the list, while Delete was taken by the dialog
    // before the list's handler saw it.
    EXPECT_EQ(listKeys, 1);
    ASSERT_EQ(spy->count(BUS_REMOVE_MANUAL_HUB), 1u);
    EXPECT_EQ(*spy->payload<HostPortPayload>(BUS_REMOVE_MANUAL_HUB), HostPortPayload("beta", 7000));
}

TEST_F(ManualHubsDialogTest, eachCheckBoxClickedTwicePostsTwoToggles)
{
    // Only the second switch is stored as on, so one box starts unticked and the other ticked, and
    // the clicks are tried from both states.
    application.set("/General/SSLReverseLookup", "1");
    openWith([&](wxDialog& dialog) {
        // Turns to the notebook's second page, so that the check boxes are on screen and can be
        // clicked.
        XRCCTRL(dialog, "specifyHubsNotebook", wxNotebook)->SetSelection(1);
        // The window manager may map a dialog the program opened itself
        // below the main window; the user brings it to the front first.
        dialog.Raise();
        ASSERT_TRUE(user.clickUntilActive(*this, *XRCCTRL(dialog, "specifyHubsNotebook", wxNotebook)));
        for (const char* name : { "reverseCheckBox", "sslReverseCheckBox" }) {
            auto& box = *XRCCTRL(dialog, name, wxCheckBox);
            for (int click = 1; click <= 2; ++click) {
                // Read anew for each click: the wait is for a change from this value, which works
                // whether the box was ticked or not. After the second click the box is back where
                // it began.
                const bool before = box.GetValue();
                // One click each: the window manager passes a click on to
                // the dialog only once it has handled it, which under load
                // takes its time, and a click made again meanwhile would
                // toggle the box once more.
                ASSERT_TRUE(user.click(*this, box)) << name;
                ASSERT_TRUE(pumpUntil([&] { return box.GetValue() != before; }))
                    << name << " click " << click;
            }
        }
        // Lets the last toggles arrive before the steps end and the dialog goes.
        settle();
    });
    EXPECT_EQ(spy->ids(),
        (std::vector<BusEventId> { BUS_TOGGLE_REVERSE_LOOKUP, BUS_TOGGLE_REVERSE_LOOKUP, BUS_TOGGLE_SSL_REVERSE_LOOKUP,
            BUS_TOGGLE_SSL_REVERSE_LOOKUP }));
    // The switches are the core's to write.
    EXPECT_EQ(application.configReadString("/General/ReverseLookup", "<absent>"), "<absent>");
    // Still as stored, although the box was clicked: the dialog only posts the toggle and leaves
    // the key alone.
    EXPECT_EQ(application.configReadString("/General/SSLReverseLookup", "?"), "1");
}

TEST_F(ManualHubsDialogTest, theCloseButtonEndsTheRunWithOk)
{
    // Made here and not through openWith(), which keeps its run to itself, because this test needs
    // the run's return code.
    ModalDialogRun run([&](wxDialog& dialog) { press(dialog, "wxID_OK"); });
    wxCommandEvent command(wxEVT_MENU, XRCID("manualHubsMenuItem"));
    frame().ProcessWindowEvent(command);
    // Fatal, since the return code means something only after a dialog has opened and closed.
    ASSERT_TRUE(run.finished());
    EXPECT_EQ(run.returnCode(), wxID_OK);
}

} // namespace
