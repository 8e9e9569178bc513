// The ignored-devices dialog opened through the bus, as the server
// properties open it, against a real connection to the stand-in server:
// the list comes from the server, an unignore goes back to it.

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/xrc/xmlres.h>

#include "AddressConnIdStringPayload.h"
#include "Bus.h"
#include "BusSpy.h"
#include "DialogClosing.h"
#include "FakeServerConnection.h"
#include "GUIControllerTest.h"
#include "ListDialogSteps.h"
#include "MessageBoxEvent.h"
#include "MessageType.h"
#include "ModalAnswerer.h"
#include "ModalDialogRun.h"
#include "UserInput.h"

namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kIgnoresConnectionId = 11;
// A list as the server sends it: entries parted by commas, the parts of an entry by slashes, here
// vendor id, product id and, in the second entry only, a serial.
const std::string kTwoEntries = "46d/c52b,781/5581/4C530001";
// The row shown for "46d/c52b": each id gets "0x" and is filled up to four digits. The blanks that
// part the columns stay at the end even without a serial, and the comparison counts them.
const std::string kLogitechRow = "0x046d       0xc52b       ";
const std::string kSandiskRow = "0x0781       0x5581       4C530001";

std::string hexOfText(const std::string& text)
{
    static const char* const digits = "0123456789abcdef";
    std::string hex;
    // Taken as unsigned: a byte from 0x80 up could otherwise be negative, and the shifted value
    // would index before the digits.
    for (const unsigned char c : text) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

class ManageIgnoresDialogTest : public GUIControllerTest {
protected:
    void SetUp() override
    {
        GUIControllerTest::SetUp();
        // As the application does: a write to a closed stream is an error.
        std::signal(SIGPIPE, SIG_IGN);
        makeAndStartController();
        link = std::make_unique<FakeServerConnection>();
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the link
        // without a check of their own.
        ASSERT_TRUE(link->open(*this, application, kIgnoresConnectionId))
            << "no connection to the stand-in server";
    }

    void TearDown() override
    {
        // The link was opened on this fixture and its application, so it is closed while the base
        // class still has both up.
        link.reset();
        GUIControllerTest::TearDown();
    }

    // Opens the dialog for the connection as the server properties do and
    // runs the steps in it.
    void openWith(const std::string& list, const ModalDialogRun::Steps& steps)
    {
        // Set before the dialog opens, because the dialog asks for the list as it opens. A failed
        // ASSERT leaves only this method; the calling test goes on after it.
        ASSERT_TRUE(link->server().command(list.empty() ? "ignore-list" : "ignore-list " + list));
        ModalDialogRun run(steps);
        Bus::post(
            BUS_SHOW_MANAGE_IGNORES_DIALOG, AddressConnIdStringPayload(5, kIgnoresConnectionId, "unused"));
        ASSERT_TRUE(pumpUntil([&] { return run.finished(); }));
    }

    // The server sends its list again, unasked; waits until the client has
    // handled it.
    void serverSends(const std::string& list)
    {
        // Counted before the command goes out, so that the wait below ends with one more reply
        // than now. A reply still under way from before would end it too early, which is why the
        // tests first wait for the opening list.
        const std::size_t before = replies.count(BUS_LIST_IGNORED_DEVICES_ACK);
        // The payload is the text and its closing zero byte: "1/2" goes out as "312f3200", an
        // empty list as "00" alone.
        ASSERT_TRUE(link->server().command(
            "send " + std::to_string(MSG_LIST_IGNORED_DEVICES_ACK) + " " + hexOfText(list) + "00"));
        ASSERT_TRUE(pumpUntil([&] { return replies.count(BUS_LIST_IGNORED_DEVICES_ACK) > before; }));
    }

    // Empty until SetUp has made it, since opening it needs the controller's fixture set up first.
    std::unique_ptr<FakeServerConnection> link;
    // Made before the dialog binds its handler, so it sees each reply after
    // the dialog has.
    BusSpy replies { BUS_LIST_IGNORED_DEVICES_ACK };
    UserInput user;
};

// One case: the list the server holds and the rows the dialog must make of it, in the same order.
struct ListRow {
    std::string name;
    std::string list;
    std::vector<std::string> rows;
};

// Found by GoogleTest through the argument's type, so that a failure shows the case's name rather
// than the bytes of the struct.
void PrintTo(const ListRow& row, std::ostream* out)
{
    *out << row.name;
}

class ManageIgnoresListTest : public ManageIgnoresDialogTest, public ::testing::WithParamInterface<ListRow> { };

TEST_P(ManageIgnoresListTest, showsOneRowPerEntryWithTwoHexadecimalIds)
{
    const ListRow& row = GetParam();
    std::vector<std::string> shown;
    openWith(row.list, [&](wxDialog& dialog) {
        // Waits for the reply and not for rows, because the empty list gives no rows to wait for.
        ASSERT_TRUE(pumpUntil([&] { return replies.count(BUS_LIST_IGNORED_DEVICES_ACK) == 1; }));
        shown = listRowsOf(dialog);
    });
    EXPECT_EQ(shown, row.rows);
}

// In the second case only "46d/c52b" has two plain hexadecimal ids: the others have a letter
// beyond f, one part, none, a "0x" prefix, a sign or a blank. Four digits are the least width and
// not a limit, so "ef" becomes 0x00ef while "12345" keeps all five.
INSTANTIATE_TEST_SUITE_P(Lists, ManageIgnoresListTest,
    ::testing::Values(ListRow { .name = "VendorProductAndSerial", .list = kTwoEntries, .rows = { kLogitechRow, kSandiskRow } },
        ListRow { .name = "EntriesWithoutTwoIdsSkipped",
            .list = "xyz/1234,46d/c52b,1234,,0x12/34,-1/2,1/ 2",
            .rows = { kLogitechRow } },
        ListRow { .name = "WideIdWrittenInFull", .list = "1/12345/S", .rows = { "0x0001       0x12345       S" } },
        ListRow { .name = "FurtherPartsIgnored", .list = "abcd/ef/SER/more", .rows = { "0xabcd       0x00ef       SER" } },
        ListRow { .name = "Empty", .list = "", .rows = {} }),
    [](const ::testing::TestParamInfo<ListRow>& info) { return info.param.name; });

TEST_F(ManageIgnoresDialogTest, asksItsOwnServerWhenItOpens)
{
    openWith(kTwoEntries, [&](wxDialog& dialog) {
        EXPECT_EQ(dialog.GetTitle(), "Ignored Devices");
        EXPECT_TRUE(pumpUntil([&] { return link->received(MSG_LIST_IGNORED_DEVICES).size() == 1; }));
    });
}

// No wait is needed between sending and reading the rows: serverSends() returns only once the spy
// has seen the reply, which is after the dialog has handled it.
TEST_F(ManageIgnoresDialogTest, aLaterReplyReplacesTheRowsAndAnEmptyOneEmptiesThem)
{
    openWith(kTwoEntries, [&](wxDialog& dialog) {
        // The opening list must be in before serverSends() counts the replies, or that first reply
        // would pass for the new one.
        ASSERT_TRUE(pumpUntil([&] { return listRowsOf(dialog).size() == 2; }));
        serverSends("abc/def/X");
        EXPECT_EQ(listRowsOf(dialog), std::vector<std::string>({ "0x0abc       0x0def       X" }));
        serverSends("");
        EXPECT_TRUE(listRowsOf(dialog).empty());
    });
}

TEST_F(ManageIgnoresDialogTest, unignoreSendsTheSelectedEntryAsReceivedAndDropsItsRow)
{
    openWith(kTwoEntries, [&](wxDialog& dialog) {
        ASSERT_TRUE(pumpUntil([&] { return listRowsOf(dialog).size() == 2; }));
        // The second entry, "781/5581/4C530001". What goes back must be this text with a closing
        // zero byte, not the row with its "0x0781".
        XRCCTRL(dialog, "listBox", wxListBox)->SetSelection(1);
        ASSERT_TRUE(user.click(*this, *XRCCTRL(dialog, "delButton", wxButton)));
        ASSERT_TRUE(pumpUntil([&] { return link->received(MSG_UNIGNORE_DEVICE).size() == 1; }));
        const std::string sent = "781/5581/4C530001";
        std::vector<std::uint8_t> expected(sent.begin(), sent.end());
        expected.push_back(0);
        EXPECT_EQ(link->received(MSG_UNIGNORE_DEVICE).front().payload, expected);
        EXPECT_EQ(listRowsOf(dialog), std::vector<std::string>({ kLogitechRow }));
        // Nothing asks the server again.
        EXPECT_EQ(link->received(MSG_LIST_IGNORED_DEVICES).size(), 1u);
    });
}

TEST_F(ManageIgnoresDialogTest, unignoreWithNothingSelectedOnlySaysSo)
{
    // Spies on the request as well as the message, so that the test can show that no unignore was
    // posted on the bus and, further down, that none reached the server.
    BusSpy boxes { BUS_DISPLAY_SINGLE_MESSAGE_BOX, BUS_UNIGNORE_DEVICE };
    openWith(kTwoEntries, [&](wxDialog& dialog) {
        // The window shows the message in a box of its own, answered as
        // the user would.
        ModalAnswerer messageBox([](wxDialog&) { return wxID_OK; });
        ASSERT_TRUE(pumpUntil([&] { return listRowsOf(dialog).size() == 2; }));
        ASSERT_TRUE(user.click(*this, *XRCCTRL(dialog, "delButton", wxButton)));
        ASSERT_TRUE(pumpUntil([&] { return boxes.count(BUS_DISPLAY_SINGLE_MESSAGE_BOX) == 1; }));
        // Gives a request sent by mistake the time to arrive; without the pause the checks for
        // none could pass too soon.
        pumpFor(200ms);
        EXPECT_EQ(listRowsOf(dialog).size(), 2u);
    });
    const auto box = boxes.payload<MessageBoxEvent>(BUS_DISPLAY_SINGLE_MESSAGE_BOX);
    ASSERT_TRUE(box.has_value());
    EXPECT_EQ(box->message, "Please select an item from the list before clicking this Delete button.");
    EXPECT_EQ(box->style, 516);
    EXPECT_EQ(boxes.count(BUS_UNIGNORE_DEVICE), 0u);
    EXPECT_TRUE(link->received(MSG_UNIGNORE_DEVICE).empty());
}

class ManageIgnoresCloseTest : public ManageIgnoresDialogTest, public ::testing::WithParamInterface<CloseRow> { };

// The steps go on after the dialog has left its modal run but while its window still exists, which
// is the moment a late reply could still change it.
TEST_P(ManageIgnoresCloseTest, closesWithOkAndALaterReplyTouchesNothing)
{
    // Starts as a value other than wxID_OK, so that steps which stop early cannot pass for a
    // proper close.
    int code = wxID_NONE;
    openWith(kTwoEntries, [&](wxDialog& dialog) {
        ASSERT_TRUE(pumpUntil([&] { return listRowsOf(dialog).size() == 2; }));
        ASSERT_TRUE(closeListDialog(*this, user, dialog, GetParam().how));
        code = dialog.GetReturnCode();
        // This list would leave one row, so the two rows still there show that the closed dialog
        // did not take it.
        serverSends("abc/def");
        EXPECT_EQ(listRowsOf(dialog).size(), 2u);
    });
    EXPECT_EQ(code, wxID_OK);
    // Once the dialog is gone a reply still finds its way through.
    serverSends("1/2");
}

INSTANTIATE_TEST_SUITE_P(Ways, ManageIgnoresCloseTest,
    ::testing::Values(CloseRow { "Button", Closing::Button }, CloseRow { "Escape", Closing::Escape },
        CloseRow { "CloseBox", Closing::CloseBox }),
    [](const ::testing::TestParamInfo<CloseRow>& info) { return info.param.name; });

} // namespace
