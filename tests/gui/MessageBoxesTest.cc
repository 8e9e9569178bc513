// The messages for the user on a virtual display without a window manager:
// the modal box of a single message, the message list that collects the
// others, the log that takes them instead in the front end and with "-l",
// and the short-lived notices.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>
#include <wx/xrc/xmlres.h>

#include "Bus.h"
#include "BusSpy.h"
#include "GUIControllerTest.h"
#include "LogCapture.h"
#include "MainFrame.h"
#include "MessageBoxEvent.h"
#include "MessageList.h"
#include "ModalAnswerer.h"
#include "ToolkitXWindow.h"
#include "WindowedTestApp.h"

// Last: X's macros (None, Bool, Status) would clash with the names of the
// headers above.
#include <X11/Xlib.h>
#undef None
#undef Bool
#undef Status

namespace {

using namespace std::chrono_literals;
using ToolkitXWindow::toolkitDisplay;
using ToolkitXWindow::xWindowOf;

// Long enough for a raise that was wrongly asked for to reach the display.
constexpr auto kQuietSpell = 300ms;

// Whether upper lies above lower in the root window's stacking order.
bool isAbove(wxWindow& upper, wxWindow& lower)
{
    Display* display = toolkitDisplay();
    // Has the X server work off this client's pending requests first, so the order read below
    // includes them.
    XSync(display, False);
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    // Lists the direct children of the root window. The frames are found among them because no
    // window manager puts them inside windows of its own.
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return false;
    // A window that is not found keeps -1 and the result is false, so false does not by itself
    // mean that upper lies below lower.
    int upperIndex = -1;
    int lowerIndex = -1;
    for (unsigned i = 0; i < count; ++i) { // bottom first
        if (children[i] == xWindowOf(upper))
            upperIndex = static_cast<int>(i);
        if (children[i] == xWindowOf(lower))
            lowerIndex = static_cast<int>(i);
    }
    // Xlib allocated the list of children and leaves it to the caller to free.
    XFree(children);
    return upperIndex >= 0 && lowerIndex >= 0 && upperIndex > lowerIndex;
}

// Null until the list has been created. OK only hides the window, so afterwards it is still found
// and callers have to check whether it is shown.
wxDialog* findMessageList()
{
    return dynamic_cast<wxDialog*>(wxWindow::FindWindowByName("ListMsgBox"));
}

// Counts hidden windows too, so a second list created beside a hidden one would be noticed. Each
// comparison adds 0 or 1.
std::size_t messageListCount()
{
    std::size_t count = 0;
    for (wxWindow* window : wxTopLevelWindows)
        count += window->GetName() == "ListMsgBox";
    return count;
}

struct Line {
    std::string text;
    int image;

    bool operator==(const Line&) const = default;
};

void PrintTo(const Line& line, std::ostream* out)
{
    *out << '"' << line.text << "\" image " << line.image;
}

std::vector<Line> linesOf(wxListCtrl& list)
{
    std::vector<Line> lines;
    for (long row = 0; row < list.GetItemCount(); ++row) {
        wxListItem item;
        item.SetId(row);
        // GetItem fills in only what the mask asks for, so both text and image have to be named.
        item.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_IMAGE);
        list.GetItem(item);
        lines.push_back({ item.GetText().utf8_string(), item.GetImage() });
    }
    return lines;
}

// The shown top-level window other than the main frame that holds a label
// with exactly that text: where the notice shows its message.
bool holdsLabel(wxWindow& window, const wxString& text)
{
    // Checks the window itself and then everything below it, at any depth. The text has to match
    // exactly.
    if (auto* label = dynamic_cast<wxStaticText*>(&window); label && label->GetLabel() == text)
        return true;
    for (wxWindow* child : window.GetChildren()) {
        if (holdsLabel(*child, text))
            return true;
    }
    return false;
}

// Null means that no such notice is on display, which is how the tests see one go. The pointer may
// be used only as long as the notice exists.
wxWindow* findNotice(const wxString& text)
{
    for (wxWindow* window : wxTopLevelWindows) {
        if (!dynamic_cast<MainFrame*>(window) && window->IsShown() && holdsLabel(*window, text))
            return window;
    }
    return nullptr;
}

// Answers every modal box with OK, keeping what it showed.
struct SeenBox {
    std::string message;
    std::string caption;
    long icon;
};

// Sorts messages by what they open: modal boxes end up in boxes, while the message list and the
// notices are looked up among the top-level windows. An empty boxes therefore means no modal box
// only in tests that called answerBoxes.
class MessageBoxesTest : public GUIControllerTest {
protected:
    void TearDown() override
    {
        // The answerer's callback writes to boxes, which is declared after it and so would be
        // destroyed first. Resetting it here makes sure it is gone before that.
        answerer.reset();
        GUIControllerTest::TearDown();
    }

    void answerBoxes()
    {
        // Dialogs of other kinds also get OK, but are not recorded.
        answerer = std::make_unique<ModalAnswerer>([this](wxDialog& dialog) {
            if (auto* box = dynamic_cast<wxMessageDialogBase*>(&dialog)) {
                boxes.push_back({ box->GetMessage().utf8_string(), box->GetTitle().utf8_string(),
                    box->GetMessageDialogStyle() & wxICON_MASK });
            }
            return wxID_OK;
        });
    }

    std::unique_ptr<ModalAnswerer> answerer;
    std::vector<SeenBox> boxes;
};

struct SingleBoxRow {
    std::string name;
    long style;
    long icon;
};

class SingleMessageBoxTest : public MessageBoxesTest, public ::testing::WithParamInterface<SingleBoxRow> { };

// Waits for the first box and then a while longer, so a second one for the same message would be
// counted. The message list must not appear at all.
TEST_P(SingleMessageBoxTest, showsOneModalBoxWithTheTextTheCaptionAndTheIconOfTheStyle)
{
    const SingleBoxRow& row = GetParam();
    makeAndStartController();
    answerBoxes();
    // The percent sign is there on purpose: used as a format string, the text would come out
    // garbled.
    Bus::post(
        BUS_DISPLAY_SINGLE_MESSAGE_BOX, MessageBoxEvent("Wrong password for 100% of the devices", row.style));
    ASSERT_TRUE(pumpUntil([&] { return !boxes.empty(); }));
    pumpFor(kQuietSpell);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].message, "Wrong password for 100% of the devices");
    EXPECT_EQ(boxes[0].caption, "Quorvane Client");
    EXPECT_EQ(boxes[0].icon, row.icon);
    EXPECT_EQ(findMessageList(), nullptr);
}

// Each style is an icon bit plus 4 for the OK button: 516 = 0x200 + 4, 260 = 0x100 + 4 and 2052 =
// 0x800 + 4.
INSTANTIATE_TEST_SUITE_P(Styles, SingleMessageBoxTest,
    ::testing::Values(SingleBoxRow { .name = "Error", .style = 516, .icon = wxICON_ERROR },
        SingleBoxRow { .name = "Warning", .style = 260, .icon = wxICON_WARNING },
        SingleBoxRow { .name = "Information", .style = 2052, .icon = wxICON_INFORMATION }),
    [](const ::testing::TestParamInfo<SingleBoxRow>& info) { return info.param.name; });

TEST_F(MessageBoxesTest, theMessageListCollectsABurstInOneWindowRaisedOnlyByTheFirst)
{
    makeAndStartController();
    answerBoxes();
    Bus::post(BUS_DISPLAY_COALESCABLE_MESSAGE_BOX, MessageBoxEvent("The server sent a message", 516));
    // With the error and the warning bit both set, the error image is expected, so the order in
    // which the bits are tested matters.
    Bus::post(BUS_DISPLAY_COALESCABLE_MESSAGE_BOX, MessageBoxEvent("Both bits", 0x200 | 0x100 | 4));
    Bus::post(BUS_DISPLAY_COALESCABLE_MESSAGE_BOX, MessageBoxEvent("For your information", 2052));
    ASSERT_TRUE(pumpUntil([&] { return findMessageList() && findMessageList()->IsShownOnScreen(); }));
    wxDialog& dialog = *findMessageList();
    wxListCtrl& list = *XRCCTRL(dialog, "mainListCtrl", wxListCtrl);
    // The window can be on screen before the whole burst has been handled, so the rows are waited
    // for separately.
    ASSERT_TRUE(pumpUntil([&] { return list.GetItemCount() == 3; }));
    EXPECT_EQ(linesOf(list),
        std::vector<Line>({ { "The server sent a message", MessageList::kErrorImage },
            { "Both bits", MessageList::kErrorImage },
            { "For your information", MessageList::kInformationImage } }));
    EXPECT_EQ(messageListCount(), 1u);
    EXPECT_EQ(dialog.GetTitle(), "Quorvane Client");
    EXPECT_FALSE(dialog.GetWindowStyleFlag() & wxCLOSE_BOX) << "only OK takes it away";
    EXPECT_TRUE(isAbove(dialog, frame()));

    // Another window comes over it; the next message of the burst adds its
    // line without pulling the list back to the front.
    auto* cover = new wxFrame(nullptr, wxID_ANY, "another window", dialog.GetPosition(), dialog.GetSize());
    cover->Show();
    // The cover has to lie on top before the next message is posted; otherwise the later check
    // that the list was not raised would prove nothing.
    ASSERT_TRUE(pumpUntil([&] { return cover->IsShownOnScreen() && isAbove(*cover, dialog); }));
    // Taken before the long line arrives, to show that the column grows with its content.
    const int narrowWidth = list.GetColumnWidth(0);
    Bus::post(BUS_DISPLAY_COALESCABLE_MESSAGE_BOX,
        MessageBoxEvent("A warning that is a good deal longer than every line before it", 260));
    ASSERT_TRUE(pumpUntil([&] { return list.GetItemCount() == 4; }));
    // A raise would reach the display only after the line was added, so the test gives it time
    // before looking at the stacking order.
    pumpFor(kQuietSpell);
    EXPECT_EQ(linesOf(list).back(),
        (Line {
            "A warning that is a good deal longer than every line before it", MessageList::kWarningImage }));
    EXPECT_GT(list.GetColumnWidth(0), narrowWidth);
    EXPECT_TRUE(isAbove(*cover, dialog)) << "raised again";
    EXPECT_EQ(messageListCount(), 1u);
    EXPECT_TRUE(boxes.empty()) << "no modal box";
    // Top-level windows are removed with Destroy, not delete, so that events still pending for
    // them do no harm.
    cover->Destroy();
}

// Follows the list through one round: filled, dismissed, shown again. The window is hidden and
// used again, not destroyed, which is why the references to the dialog and its list remain usable
// to the end.
TEST_F(MessageBoxesTest, okEmptiesAndHidesTheListAndTheNextMessageShowsItWithOneLine)
{
    makeAndStartController();
    for (const char* text : { "first", "second" })
        Bus::post(BUS_DISPLAY_COALESCABLE_MESSAGE_BOX, MessageBoxEvent(text, 516));
    ASSERT_TRUE(pumpUntil([&] { return findMessageList() && findMessageList()->IsShownOnScreen(); }));
    wxDialog& dialog = *findMessageList();
    wxListCtrl& list = *XRCCTRL(dialog, "mainListCtrl", wxListCtrl);
    ASSERT_TRUE(pumpUntil([&] { return list.GetItemCount() == 2; }));

    auto& ok = *XRCCTRL(dialog, "okButton", wxButton);
    EXPECT_EQ(ok.GetLabel(), "OK");
    wxUIActionSimulator mouse;
    // The pointer goes to the middle of the button: its top left corner on the screen plus half
    // its size. The click then travels through the X server like a user's.
    ASSERT_TRUE(mouse.MouseMove(ok.GetScreenRect().GetPosition() + ok.GetSize() / 2));
    ASSERT_TRUE(mouse.MouseClick());
    ASSERT_TRUE(pumpUntil([&] { return !dialog.IsShown(); }));
    EXPECT_EQ(list.GetItemCount(), 0);

    // Something else comes to the front meanwhile; the next message brings
    // the list back above it.
    auto* cover = new wxFrame(nullptr, wxID_ANY, "another window", dialog.GetPosition(), dialog.GetSize());
    cover->Show();
    // The cover must be on screen before the third message, so that finding the list above it
    // shows it was raised.
    ASSERT_TRUE(pumpUntil([&] { return cover->IsShownOnScreen(); }));
    Bus::post(BUS_DISPLAY_COALESCABLE_MESSAGE_BOX, MessageBoxEvent("third", 2052));
    ASSERT_TRUE(pumpUntil([&] { return dialog.IsShownOnScreen() && isAbove(dialog, *cover); }));
    // A single line: the first two messages do not come back with the window.
    EXPECT_EQ(linesOf(list), std::vector<Line>({ { "third", MessageList::kInformationImage } }));
    EXPECT_EQ(messageListCount(), 1u);
    cover->Destroy();
}

// Either the front end flag or the log destination sends the collected messages to the log; each
// row sets up one such case.
struct LogOnlyRow {
    std::string name;
    bool serviceFrontEnd = false;
    std::string logDestination;
};

class CoalescableToTheLogTest : public MessageBoxesTest, public ::testing::WithParamInterface<LogOnlyRow> { };

TEST_P(CoalescableToTheLogTest, coalescableMessagesGoOnlyToTheLogAndSingleOnesStillShow)
{
    const LogOnlyRow& row = GetParam();
    // Set before the controller is built, so that it already holds when the controller is created
    // and started.
    application.serviceFrontEnd = row.serviceFrontEnd;
    // Built here and not by makeAndStartController, because the log destination is a constructor
    // argument that differs from row to row.
    controller = std::make_unique<GUIController>(
        wxString::FromUTF8(row.logDestination), &application, application.adminMode);
    WindowedTestApp::get().ProcessPendingEvents();
    controller->start();
    answerBoxes();
    LogCapture log;

    Bus::post(BUS_DISPLAY_COALESCABLE_MESSAGE_BOX, MessageBoxEvent("A server went away", 516));
    ASSERT_TRUE(pumpUntil([&] { return log.contains("A server went away"); }));
    // Other records may be in the log as well, so only those with this text are checked. The wait
    // above guarantees that there is at least one.
    for (const LogCapture::Record& record : log.records()) {
        if (record.message == "A server went away") {
            EXPECT_EQ(record.level, wxLOG_Info);
            EXPECT_EQ(record.function, "handleDisplayCoalescableMessageBox");
        }
    }
    Bus::post(BUS_DISPLAY_SINGLE_MESSAGE_BOX, MessageBoxEvent("KVM devices cannot be used here", 516));
    ASSERT_TRUE(pumpUntil([&] { return boxes.size() == 1; }));
    EXPECT_EQ(boxes[0].message, "KVM devices cannot be used here");
    // Checked last, when both messages have been handled, so a list opened by either of them would
    // be found.
    EXPECT_EQ(findMessageList(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Destinations, CoalescableToTheLogTest,
    ::testing::Values(
        LogOnlyRow { .name = "ServiceFrontEnd", .serviceFrontEnd = true, .logDestination = "service" },
        LogOnlyRow { .name = "LogFile", .logDestination = "/tmp/quorvane-client.log" },
        LogOnlyRow { .name = "SystemLog", .logDestination = "OSEventLog" }),
    [](const ::testing::TestParamInfo<LogOnlyRow>& info) { return info.param.name; });

TEST_F(MessageBoxesTest, aNoticeShowsItsTextAndGoesAfterItsTimeOut)
{
    BusSpy spy { BUS_SHOW_NOTICE, BUS_CLOSE_NOTICE }; // bound first, so it sees what is passed on
    makeAndStartController();
    Bus::postString(BUS_SHOW_NOTICE, "Device in use elsewhere");
    ASSERT_TRUE(pumpUntil([&] { return findNotice("Device in use elsewhere"); }));
    wxWindow* notice = findNotice("Device in use elsewhere");
    ASSERT_TRUE(pumpUntil([&] { return notice->IsShownOnScreen(); }));
    // Nobody asks for the notice to close here, so only its own time-out can end this wait.
    ASSERT_TRUE(pumpUntil([&] { return !findNotice("Device in use elsewhere"); }));
    EXPECT_EQ(spy.count(BUS_SHOW_NOTICE), 1u);
}

TEST_F(MessageBoxesTest, aSecondNoticeClosesTheFirstAndTheCloseRequestTheLast)
{
    BusSpy spy { BUS_SHOW_NOTICE, BUS_CLOSE_NOTICE };
    makeAndStartController();
    // Taken before the close request, to show that it neither opens nor removes a window when
    // there is no notice.
    const std::size_t windows = wxTopLevelWindows.size();

    // With none open, the close request does nothing.
    Bus::post(BUS_CLOSE_NOTICE);
    ASSERT_TRUE(pumpUntil([&] { return spy.count(BUS_CLOSE_NOTICE) == 1; }));
    EXPECT_EQ(wxTopLevelWindows.size(), windows);

    Bus::postString(BUS_SHOW_NOTICE, "first notice");
    ASSERT_TRUE(pumpUntil([&] { return findNotice("first notice"); }));
    Bus::postString(BUS_SHOW_NOTICE, "second notice");
    // Both conditions in one wait: the second notice has to be up and the first one gone at the
    // same moment.
    ASSERT_TRUE(pumpUntil([&] { return findNotice("second notice") && !findNotice("first notice"); }));

    Bus::post(BUS_CLOSE_NOTICE);
    ASSERT_TRUE(pumpUntil([&] { return !findNotice("second notice"); }));
    EXPECT_EQ(spy.count(BUS_SHOW_NOTICE), 2u);
    // Both requests are the test's own; replacing the first notice by the second posts none.
    EXPECT_EQ(spy.count(BUS_CLOSE_NOTICE), 2u);
}

} // namespace
