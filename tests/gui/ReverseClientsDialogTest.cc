// The reverse clients dialog opened from the server menu's command: the
// version gate, the list from the server's reply, adding and removing
// entries and closing, read back through the dialog's list box; and the
// whole road to the stand-in server and back over a real connection.

#include <algorithm>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include "Bus.h"
#include "BusSpy.h"
#include "ConnectionEvent.h"
#include "DeviceTree.h"
#include "DialogClosing.h"
#include "FakeServerConnection.h"
#include "GUIControllerTest.h"
#include "ListDialogSteps.h"
#include "ListReverseClientsAckPayload.h"
#include "MessageBoxEvent.h"
#include "MessageType.h"
#include "ModalAnswerer.h"
#include "ModalDialogRun.h"
#include "QVTreeCtrl.h"
#include "ReversePayload.h"
#include "StringPayload.h"
#include "UserInput.h"

namespace {

using namespace std::chrono_literals;

// The first text field of a prompt.
wxTextCtrl* textFieldOf(wxWindow& window)
{
    // The search goes depth first: each child is tested before its own children, and the next
    // sibling comes only after that whole branch. A window without a text field gives nullptr, and
    // the add tests use that to tell a message box from the prompt.
    for (wxWindow* child : window.GetChildren()) {
        if (auto* text = dynamic_cast<wxTextCtrl*>(child))
            return text;
        if (wxTextCtrl* inner = textFieldOf(*child))
            return inner;
    }
    return nullptr;
}

// The one serial text is used as the server's name too, so a test can recognise the server by
// either. The version numbers are what the dialog's version gate is tested against.
ConnectionEvent connectedServer(std::uint16_t id, const wxString& serial, std::uint8_t major, std::uint8_t minor,
    std::uint8_t revision, bool secure = false)
{
    ConnectionEvent event;
    event.connectionId = id;
    event.state = ConnectionEvent::kStateConnected | ConnectionEvent::kStateHelloHandled;
    event.serverName = serial;
    event.serverSerial = serial;
    event.serverMajor = major;
    event.serverMinor = minor;
    event.serverRevision = revision;
    event.secure = secure;
    return event;
}

// A test first puts a server into the tree, then selects it, then opens the dialog, because the
// command works on the selected servers. Checks that need the living dialog run inside the steps;
// results wanted later are copied out of them.
class ReverseClientsDialogTest : public GUIControllerTest {
protected:
    void SetUp() override
    {
        GUIControllerTest::SetUp();
        makeAndStartController();
        // Bound after the window's handlers, so it sees the message boxes
        // before the window shows them, and before any dialog, so it sees
        // each list reply after the dialog has.
        spyOwner = std::make_unique<BusSpy>(std::initializer_list<BusEventId> { BUS_LIST_REVERSE_CLIENTS,
            BUS_LIST_REVERSE_CLIENTS_ACK, BUS_ADD_REVERSE_CLIENT, BUS_REMOVE_REVERSE_CLIENT,
            BUS_DISPLAY_SINGLE_MESSAGE_BOX });
    }

    void TearDown() override
    {
        // The spy goes before the base fixture takes down what it set up, the reverse of the order
        // in SetUp.
        spyOwner.reset();
        GUIControllerTest::TearDown();
    }

    // The event is handled only when the loop runs, so this waits until the tree has the item;
    // select() looks it up at once and would otherwise find nothing. A failed ASSERT leaves only
    // this helper, not the test that called it.
    void addServer(const ConnectionEvent& event)
    {
        Bus::post(BUS_CONNECTION_EVENT, event);
        ASSERT_TRUE(pumpUntil([&] { return controller->deviceTree()->findServerItem(event.connectionId).IsOk(); }));
    }

    // Selecting adds to what is already selected: the first test calls this for three servers in
    // turn and expects the command to act on all of them.
    void select(std::uint16_t connectionId)
    {
        tree().SelectItem(controller->deviceTree()->findServerItem(connectionId));
    }

    // The server menu's command on the selected servers; the first dialog
    // runs the steps.
    void openWith(const ModalDialogRun::Steps& steps)
    {
        // The run must exist before the command is given, since the dialog is modal and the steps
        // have to be carried out while the call below is still under way. Afterwards finished()
        // tells whether they were.
        ModalDialogRun run(steps);
        wxCommandEvent command(wxEVT_MENU, XRCID("reverseClientsMenuItem"));
        controller->showReverseClientsDialog(command);
        EXPECT_TRUE(run.finished());
    }

    // Opens the dialog of one plain or TLS server of serial "SER-1".
    void openOneWith(bool secure, const ModalDialogRun::Steps& steps)
    {
        addServer(connectedServer(1, "SER-1", 5, 0, 0, secure));
        select(1);
        openWith(steps);
    }

    // Stands in for the server's answer. The count is taken before posting, so a second reply
    // waits for its own event and not for the first one: with one seen already, it waits for two.
    // As the spy sees the event after the dialog, the list box is up to date when this returns.
    void reply(const wxString& serial, const wxString& list)
    {
        ListReverseClientsAckPayload payload;
        payload.serverSerial = serial;
        payload.list = list;
        const std::size_t before = spy().count(BUS_LIST_REVERSE_CLIENTS_ACK);
        Bus::post(BUS_LIST_REVERSE_CLIENTS_ACK, payload);
        ASSERT_TRUE(pumpUntil([&] { return spy().count(BUS_LIST_REVERSE_CLIENTS_ACK) > before; }));
    }

    // Held by pointer because the spy can only be made in SetUp, once the controller has started
    // and bound its handlers.
    std::unique_ptr<BusSpy> spyOwner;
    // Valid only between SetUp and TearDown, while the pointer is set.
    BusSpy& spy() { return *spyOwner; }
    UserInput user;
};

TEST_F(ReverseClientsDialogTest, olderServerGetsOnlyTheMessageAndNewerOnesOpenInTurn)
{
    // The first two versions lie on either side of the gate: 2.4.4 is just too old and 2.4.5 is
    // the first that is let in.
    addServer(connectedServer(1, "OLD", 2, 4, 4));
    addServer(connectedServer(2, "FIRST", 2, 4, 5));
    addServer(connectedServer(3, "SECOND", 5, 0, 0));
    for (std::uint16_t id : { 1, 2, 3 })
        select(id);
    std::vector<std::string> opened;
    // Every modal dialog is answered with OK at once, so the command can go on from one server to
    // the next without anyone closing a window.
    ModalAnswerer answer([&](wxDialog& dialog) {
        opened.push_back(dialog.GetName().utf8_string() + " " + dialog.GetTitle().utf8_string());
        return wxID_OK;
    });
    wxCommandEvent command(wxEVT_MENU, XRCID("reverseClientsMenuItem"));
    controller->showReverseClientsDialog(command);
    ASSERT_TRUE(pumpUntil([&] { return spy().count(BUS_DISPLAY_SINGLE_MESSAGE_BOX) == 1; }));
    // The spy counts the event before the window shows the box, so a little more time is given for
    // the box to appear and be answered while the answerer still lives.
    pumpFor(100ms);
    // The two dialogs; the message box of the old server is answered too,
    // once its event has come through.
    EXPECT_EQ(std::count(opened.begin(), opened.end(), "reverseClientsDialog Specify Reverse Clients"), 2);
    const auto box = spy().payload<MessageBoxEvent>(BUS_DISPLAY_SINGLE_MESSAGE_BOX);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->message, "Requires version 2.4.5 or later of the Server");
    EXPECT_EQ(box->style, 516);
    // Asserted, not just expected, because the next two lines dereference the payloads by index.
    // Two requests for three servers also shows that the old one was never asked for its list.
    ASSERT_EQ(spy().count(BUS_LIST_REVERSE_CLIENTS), 2u);
    EXPECT_EQ(spy().payload<StringPayload>(BUS_LIST_REVERSE_CLIENTS, 0)->string, "FIRST");
    EXPECT_EQ(spy().payload<StringPayload>(BUS_LIST_REVERSE_CLIENTS, 1)->string, "SECOND");
}

struct FillRow {
    std::string name;
    std::string list;
    std::vector<std::string> entries;
};

// GoogleTest finds this by the argument's type and prints the case's name in a failure instead of
// the raw bytes of the row.
void PrintTo(const FillRow& row, std::ostream* out)
{
    *out << row.name;
}

// A fixture of its own, so that only the tests written for it run once per row and the plain
// TEST_F tests are not repeated.
class ReverseClientsFillTest : public ReverseClientsDialogTest, public ::testing::WithParamInterface<FillRow> { };

TEST_P(ReverseClientsFillTest, oneEntryPerListItem)
{
    std::vector<std::string> shown;
    openOneWith(false, [&](wxDialog& dialog) {
        reply("SER-1", wxString::FromUTF8(GetParam().list));
        shown = listRowsOf(dialog);
    });
    EXPECT_EQ(shown, GetParam().entries);
}

// Commas separate, they do not terminate: "a:1,,b:2" gives three entries with an empty one in the
// middle, while "a:1,b:2," gives two and no empty third. The last argument builds the test names,
// which must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Lists, ReverseClientsFillTest,
    ::testing::Values(FillRow { .name = "TwoEntries", .list = "a.example:7573,10.0.0.5:7572",
                          .entries = { "a.example:7573", "10.0.0.5:7572" } },
        FillRow { .name = "AdjacentCommasGiveAnEmptyEntry", .list = "a:1,,b:2", .entries = { "a:1", "", "b:2" } },
        FillRow { .name = "TrailingCommaGivesNone", .list = "a:1,b:2,", .entries = { "a:1", "b:2" } },
        FillRow { .name = "EmptyTextGivesNoEntries", .list = "", .entries = {} }),
    [](const ::testing::TestParamInfo<FillRow>& info) { return info.param.name; });

TEST_F(ReverseClientsDialogTest, secondReplyReplacesAndAnotherServersReplyChangesNothing)
{
    openOneWith(false, [&](wxDialog& dialog) {
        reply("SER-1", "a:1,b:2");
        reply("SER-1", "c:3");
        EXPECT_EQ(listRowsOf(dialog), std::vector<std::string> { "c:3" });
        // The reply carries another server's serial and must be passed over. Because reply()
        // returns only after the dialog has had the event, an unchanged list here is a real result
        // and not a check made too early.
        reply("SER-2", "x:9,y:8");
        EXPECT_EQ(listRowsOf(dialog), std::vector<std::string> { "c:3" });
    });
}

// One row serves both outcomes. When the entry is empty, host and port keep their defaults and are
// not looked at.
struct AddRow {
    std::string name;
    bool secure = false;
    std::string typed;
    std::string entry; // empty: refused
    std::string host {};
    std::int32_t port = 0;
};

void PrintTo(const AddRow& row, std::ostream* out)
{
    *out << row.name;
}

class ReverseClientsAddTest : public ReverseClientsDialogTest, public ::testing::WithParamInterface<AddRow> { };

TEST_P(ReverseClientsAddTest, listsAndSendsWhatWasTyped)
{
    const AddRow& row = GetParam();
    std::string initial;
    std::vector<std::string> shown;
    openOneWith(row.secure, [&](wxDialog& dialog) {
        // The prompt, and the message box in which a refusal is shown.
        ModalAnswerer answer([&](wxDialog& asked) {
            wxTextCtrl* field = textFieldOf(asked);
            // No text field means this is the refusal's message box, which only needs its OK.
            if (!field)
                return static_cast<int>(wxID_OK);
            // Read before the typing replaces it, to check the text the prompt opens with.
            initial = field->GetValue().utf8_string();
            // If the typing fails the prompt is cancelled, so its initial text is not accepted as
            // though it had been typed.
            return static_cast<int>(ModalAnswerer::typeInto(asked, wxString::FromUTF8(row.typed)) ? wxID_OK : wxID_CANCEL);
        });
        reply("SER-1", "old:1");
        ASSERT_TRUE(user.click(*this, *XRCCTRL(dialog, "addButton", wxButton)));
        // Either event ends the wait, as an accepted entry brings the first and a refused one the
        // second.
        ASSERT_TRUE(pumpUntil([&] {
            return spy().count(BUS_ADD_REVERSE_CLIENT) + spy().count(BUS_DISPLAY_SINGLE_MESSAGE_BOX) > 0;
        }));
        shown = listRowsOf(dialog);
    });
    EXPECT_EQ(initial, "client_ip");
    if (row.entry.empty()) {
        EXPECT_EQ(shown, std::vector<std::string> { "old:1" });
        EXPECT_EQ(spy().count(BUS_ADD_REVERSE_CLIENT), 0u);
        const auto box = spy().payload<MessageBoxEvent>(BUS_DISPLAY_SINGLE_MESSAGE_BOX);
        ASSERT_TRUE(box);
        EXPECT_EQ(box->message, "Please enter the address in the format host:port, with a port from 1 to 65535.");
        EXPECT_EQ(box->style, 516);
        return;
    }
    EXPECT_EQ(shown, (std::vector<std::string> { "old:1", row.entry }));
    ASSERT_EQ(spy().count(BUS_ADD_REVERSE_CLIENT), 1u);
    const auto sent = spy().payload<ReversePayload>(BUS_ADD_REVERSE_CLIENT);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->serverSerial, "SER-1");
    EXPECT_EQ(sent->clientHost.utf8_string(), row.host);
    EXPECT_EQ(sent->clientPort, row.port);
}

INSTANTIATE_TEST_SUITE_P(Entries, ReverseClientsAddTest,
    ::testing::Values(
        AddRow { .name = "HostOverPlainGetsThePlainPort", .typed = "desk.example", .entry = "desk.example:7573",
            .host = "desk.example", .port = 7573 },
        AddRow { .name = "HostOverTlsGetsTheTlsPort", .secure = true, .typed = "desk.example",
            .entry = "desk.example:7572", .host = "desk.example", .port = 7572 },
        AddRow { .name = "ExplicitPortWins", .secure = true, .typed = "10.0.0.7:9000", .entry = "10.0.0.7:9000",
            .host = "10.0.0.7", .port = 9000 },
        AddRow { .name = "EmptyIsRefused", .typed = "", .entry = "" },
        AddRow { .name = "EmptyHostIsRefused", .typed = ":7573", .entry = "" },
        AddRow { .name = "PortZeroIsRefused", .typed = "desk:0", .entry = "" },
        AddRow { .name = "PortBeyondRangeIsRefused", .typed = "desk:65536", .entry = "" },
        AddRow { .name = "WordForAPortIsRefused", .typed = "desk:http", .entry = "" },
        AddRow { .name = "DigitsThenLettersAreRefused", .typed = "desk:80x", .entry = "" }),
    [](const ::testing::TestParamInfo<AddRow>& info) { return info.param.name; });

struct RemoveRow {
    std::string name;
    std::string entry;
    std::string host;
    std::int32_t port;
};

void PrintTo(const RemoveRow& row, std::ostream* out)
{
    *out << row.name;
}

class ReverseClientsRemoveTest : public ReverseClientsDialogTest, public ::testing::WithParamInterface<RemoveRow> { };

TEST_P(ReverseClientsRemoveTest, sendsHostAndPortAndDropsTheEntry)
{
    const RemoveRow& row = GetParam();
    std::vector<std::string> shown;
    openOneWith(false, [&](wxDialog& dialog) {
        // The entry under test comes second, behind "keep:1", so it is row 1 and the list shows
        // whether only that row went.
        reply("SER-1", wxString::FromUTF8("keep:1," + row.entry));
        // Setting the selection from code sends no selection event, so the controller can learn of
        // the row only from the list box itself.
        XRCCTRL(dialog, "listBox", wxListBox)->SetSelection(1);
        ASSERT_TRUE(user.click(*this, *XRCCTRL(dialog, "delButton", wxButton)));
        ASSERT_TRUE(pumpUntil([&] { return spy().count(BUS_REMOVE_REVERSE_CLIENT) == 1; }));
        shown = listRowsOf(dialog);
    });
    EXPECT_EQ(shown, std::vector<std::string> { "keep:1" });
    const auto sent = spy().payload<ReversePayload>(BUS_REMOVE_REVERSE_CLIENT);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->serverSerial, "SER-1");
    EXPECT_EQ(sent->clientHost.utf8_string(), row.host);
    EXPECT_EQ(sent->clientPort, row.port);
}

// Removing takes any text the server listed, even what adding would refuse. "fe80::1:7572" is cut
// at its last colon into fe80::1 and 7572; "1234desk" has no colon, so the whole text is the host
// and its leading digits give port 1234; "desk" gives port 0.
INSTANTIATE_TEST_SUITE_P(Entries, ReverseClientsRemoveTest,
    ::testing::Values(RemoveRow { "HostAndPort", "desk.example:7573", "desk.example", 7573 },
        RemoveRow { "SplitAtTheLastColon", "fe80::1:7572", "fe80::1", 7572 },
        RemoveRow { "NoColonSendsTheWholeTextAndItsLeadingNumber", "1234desk", "1234desk", 1234 },
        RemoveRow { "NoColonNoDigitsGivesZero", "desk", "desk", 0 }),
    [](const ::testing::TestParamInfo<RemoveRow>& info) { return info.param.name; });

TEST_F(ReverseClientsDialogTest, removeWithNothingSelectedOnlySaysSo)
{
    openOneWith(false, [&](wxDialog& dialog) {
        // The message box is modal too and needs an answer, or it would hold up the steps.
        ModalAnswerer messageBox([](wxDialog&) { return wxID_OK; });
        reply("SER-1", "a:1");
        ASSERT_TRUE(user.click(*this, *XRCCTRL(dialog, "delButton", wxButton)));
        ASSERT_TRUE(pumpUntil([&] { return spy().count(BUS_DISPLAY_SINGLE_MESSAGE_BOX) == 1; }));
        EXPECT_EQ(listRowsOf(dialog), std::vector<std::string> { "a:1" });
    });
    const auto box = spy().payload<MessageBoxEvent>(BUS_DISPLAY_SINGLE_MESSAGE_BOX);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->message, "Please select an item from the list before clicking this Delete button.");
    EXPECT_EQ(box->style, 516);
    EXPECT_EQ(spy().count(BUS_REMOVE_REVERSE_CLIENT), 0u);
}

class ReverseClientsCloseTest : public ReverseClientsDialogTest, public ::testing::WithParamInterface<CloseRow> { };

TEST_P(ReverseClientsCloseTest, closesWithOkAndALaterReplyTouchesNothing)
{
    // Starts as a value other than wxID_OK, so a dialog that was never closed cannot pass the
    // check at the end.
    int code = wxID_NONE;
    openOneWith(false, [&](wxDialog& dialog) {
        reply("SER-1", "a:1,b:2");
        ASSERT_TRUE(closeListDialog(*this, user, dialog, GetParam().how));
        code = dialog.GetReturnCode();
        // The dialog has ended but its object still exists while the steps run. A reply handled
        // now would leave the one row "c:3", so two rows prove that it was ignored.
        reply("SER-1", "c:3");
        EXPECT_EQ(listRowsOf(dialog).size(), 2u);
    });
    EXPECT_EQ(code, wxID_OK);
    // Once the dialog is gone a reply still finds its way through.
    reply("SER-1", "d:4");
}

INSTANTIATE_TEST_SUITE_P(Ways, ReverseClientsCloseTest,
    ::testing::Values(CloseRow { "Button", Closing::Button }, CloseRow { "Escape", Closing::Escape },
        CloseRow { "CloseBox", Closing::CloseBox }),
    [](const ::testing::TestParamInfo<CloseRow>& info) { return info.param.name; });

// Built from the whole range, so zero bytes stay in the text and the closing one can be compared
// as well.
std::string textOfPayload(const std::vector<std::uint8_t>& payload)
{
    return std::string(payload.begin(), payload.end());
}

TEST_F(ReverseClientsDialogTest, listComesFromTheServerAndChangesReachIt)
{
    // As the application does: a write to a closed stream is an error.
    std::signal(SIGPIPE, SIG_IGN);
    FakeServerConnection link({ "server-serial=RACK-7", "server-version=5.0.0" });
    ASSERT_TRUE(link.open(*this, application, 12)) << "no connection to the stand-in server";
    // The list is set before the dialog opens, because the dialog asks for it once and the test
    // later expects exactly one request.
    ASSERT_TRUE(link.server().command("reverse-list desk.example:7573,lab.example:7572"));
    ASSERT_TRUE(pumpUntil([&] { return controller->deviceTree()->findServerItem(12).IsOk(); }));
    select(12);
    std::vector<std::string> filled;
    openWith([&](wxDialog& dialog) {
        // The answer comes over the connection here, not through reply(), so the wait is on the
        // list box itself.
        ASSERT_TRUE(pumpUntil([&] { return listRowsOf(dialog).size() == 2; }));
        filled = listRowsOf(dialog);
        ModalAnswerer prompt([](wxDialog& asked) {
            return ModalAnswerer::typeInto(asked, "new.example") ? wxID_OK : wxID_CANCEL;
        });
        ASSERT_TRUE(user.click(*this, *XRCCTRL(dialog, "addButton", wxButton)));
        ASSERT_TRUE(pumpUntil([&] { return link.received(MSG_ADD_REVERSE_CLIENT).size() == 1; }));
        // Row 0 is still desk.example:7573, since a new entry is added at the end.
        XRCCTRL(dialog, "listBox", wxListBox)->SetSelection(0);
        ASSERT_TRUE(user.click(*this, *XRCCTRL(dialog, "delButton", wxButton)));
        ASSERT_TRUE(pumpUntil([&] { return link.received(MSG_REMOVE_REVERSE_CLIENT).size() == 1; }));
    });
    EXPECT_EQ(link.received(MSG_LIST_REVERSE_CLIENTS).size(), 1u);
    EXPECT_EQ(filled, (std::vector<std::string> { "desk.example:7573", "lab.example:7572" }));
    // The message is the text and a closing zero byte: 16 characters and 1 make 17. The length is
    // given because a string made from the literal alone would stop at the zero. No port was
    // typed, so 7573 is the one filled in for a plain connection.
    EXPECT_EQ(textOfPayload(link.received(MSG_ADD_REVERSE_CLIENT).front().payload),
        std::string("new.example:7573\0", 17));
    // Here the text has 17 characters, so 18 bytes with the closing zero.
    EXPECT_EQ(textOfPayload(link.received(MSG_REMOVE_REVERSE_CLIENT).front().payload),
        std::string("desk.example:7573\0", 18));
}

} // namespace
