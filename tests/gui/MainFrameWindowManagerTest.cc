// The main window under a window manager, which carries out raising and
// focus, and with the keyboard driven through the toolkit's UI action
// simulator: keys reach the window that has the focus.

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/toplevel.h>
#include <wx/dialog.h>
#include <wx/uiaction.h>

#include "AddressConnIdStringPayload.h"
#include "BusSpy.h"
#include "GUIControllerTest.h"
#include "MainFrame.h"
#include "MessageBoxEvent.h"
#include "ModalAnswerer.h"
#include "QVTreeCtrl.h"
#include "StringPayload.h"

namespace {

using namespace std::chrono_literals;

constexpr int kClickAttempts = 10;
constexpr auto kClickAnswer = 1s;

class MainFrameWindowManagerTest : public GUIControllerTest {
protected:
    // A click into the window, as a user brings a window forward: the
    // window manager gives the focus to a window that a program maps by
    // itself only when a user asked for it.
    bool clickInto(wxWindow& window)
    {
        auto& top = *static_cast<wxTopLevelWindow*>(wxGetTopLevelParent(&window));
        // Where the window is becomes known once the window manager has
        // framed it: its client area then lies inside the decorations.
        if (!pumpUntil([&] {
                return window.IsShownOnScreen() && top.ClientToScreen(wxPoint(0, 0)) != top.GetScreenPosition();
            })) {
            ADD_FAILURE() << "not framed: " << top.GetScreenPosition().x << "," << top.GetScreenPosition().y
                          << " client " << top.ClientToScreen(wxPoint(0, 0)).x << ","
                          << top.ClientToScreen(wxPoint(0, 0)).y;
            return false;
        }
        // The window manager may still move a window it has just framed, so
        // each try clicks where the window is now.
        for (int attempt = 0; attempt < kClickAttempts; ++attempt) {
            const wxRect rect = window.GetScreenRect();
            if (!keyboard.MouseMove(rect.GetLeft() + rect.GetWidth() / 2, rect.GetTop() + rect.GetHeight() / 2)
                || !keyboard.MouseClick())
                return false;
            if (pumpUntil([&] { return top.IsActive(); }, kClickAnswer))
                return true;
        }
        return false;
    }

    // The frame shown and active, with the keyboard focus in the tree.
    void showWithFocusInTheTree()
    {
        makeAndStartController();
        ASSERT_TRUE(clickInto(tree()));
        tree().SetFocus();
        ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == &tree(); }));
    }

    wxUIActionSimulator keyboard;
};

TEST_F(MainFrameWindowManagerTest, theShowRequestRaisesAndFocusesTheFrameOverAnotherWindow)
{
    makeAndStartController();
    ASSERT_TRUE(clickInto(frame()));
    auto* other = new wxFrame(nullptr, wxID_ANY, "another window", frame().GetPosition(), wxSize(500, 400));
    other->Show();
    ASSERT_TRUE(clickInto(*other));
    EXPECT_FALSE(frame().IsActive());

    Bus::post(BUS_SHOW_MAIN_WINDOW);
    ASSERT_TRUE(pumpUntil([&] { return frame().IsActive(); }));
    other->Destroy();
}

TEST_F(MainFrameWindowManagerTest, theShowRequestBringsBackAClosedFrame)
{
    makeAndStartController();
    ASSERT_TRUE(clickInto(frame()));
    frame().Close();
    ASSERT_TRUE(pumpUntil([&] { return !frame().IsShownOnScreen(); }));
    Bus::post(BUS_SHOW_MAIN_WINDOW);
    ASSERT_TRUE(pumpUntil([&] { return frame().IsShownOnScreen() && frame().IsActive(); }));
}

TEST_F(MainFrameWindowManagerTest, gainingAndLosingTheFocusBothPostTheFrame)
{
    BusSpy spy { BUS_SET_ACTIVATION_WINDOW };
    makeAndStartController();
    ASSERT_TRUE(clickInto(frame()));
    ASSERT_TRUE(pumpUntil([&] { return spy.count(BUS_SET_ACTIVATION_WINDOW) >= 1; }));
    const std::size_t whenActive = spy.count(BUS_SET_ACTIVATION_WINDOW);
    auto* other = new wxFrame(nullptr, wxID_ANY, "another window", wxPoint(0, 0), wxSize(200, 150));
    other->Show();
    ASSERT_TRUE(clickInto(*other));
    ASSERT_TRUE(pumpUntil([&] { return spy.count(BUS_SET_ACTIVATION_WINDOW) > whenActive; }));
    for (const BusSpy::Seen& seen : spy.seen())
        EXPECT_EQ(seen.object, &frame());
    other->Destroy();
}

TEST_F(MainFrameWindowManagerTest, optionDTogglesDebugModeAndTheTreeStillGetsTheKey)
{
    ASSERT_NO_FATAL_FAILURE(showWithFocusInTheTree());
    int treeKeys = 0;
    tree().Bind(wxEVT_KEY_DOWN, [&](wxKeyEvent& event) {
        if (event.GetKeyCode() == 'D' && event.AltDown())
            ++treeKeys;
        event.Skip();
    });
    BusSpy spy { BUS_TOGGLE_DEBUG_MODE };
    ASSERT_TRUE(keyboard.Char('d', wxMOD_ALT));
    ASSERT_TRUE(pumpUntil([&] { return spy.count(BUS_TOGGLE_DEBUG_MODE) == 1 && treeKeys == 1; }));

    // "D" alone is no shortcut.
    ASSERT_TRUE(keyboard.Char('d'));
    pumpFor(200ms);
    EXPECT_EQ(spy.count(BUS_TOGGLE_DEBUG_MODE), 1u);
}

TEST_F(MainFrameWindowManagerTest, shiftF8ForgetsEveryPasswordAndSaysSoEveryTime)
{
    ASSERT_NO_FATAL_FAILURE(showWithFocusInTheTree());
    // The message the window shows for each press is answered as the user
    // would.
    ModalAnswerer answerer([](wxDialog&) { return wxID_OK; });
    BusSpy spy { BUS_UPDATE_PRESAVED_PASSWORD, BUS_DISPLAY_SINGLE_MESSAGE_BOX };
    for (std::size_t round = 0; round < 2; ++round) {
        ASSERT_TRUE(keyboard.Char(WXK_F8, wxMOD_SHIFT));
        ASSERT_TRUE(pumpUntil([&] { return spy.seen().size() == 2 * (round + 1); }));
    }
    EXPECT_EQ(spy.ids(),
        std::vector<BusEventId>({ BUS_UPDATE_PRESAVED_PASSWORD, BUS_DISPLAY_SINGLE_MESSAGE_BOX,
            BUS_UPDATE_PRESAVED_PASSWORD, BUS_DISPLAY_SINGLE_MESSAGE_BOX }));
    for (std::size_t n = 0; n < 2; ++n) {
        EXPECT_EQ(spy.payload<AddressConnIdStringPayload>(BUS_UPDATE_PRESAVED_PASSWORD, n),
            AddressConnIdStringPayload(0, 0, ""));
        const auto box = spy.payload<MessageBoxEvent>(BUS_DISPLAY_SINGLE_MESSAGE_BOX, n);
        ASSERT_TRUE(box.has_value());
        EXPECT_EQ(box->message, "Cleared all locally saved device passwords");
        EXPECT_EQ(box->style, 2052);
    }

    // F8 without Shift does nothing.
    ASSERT_TRUE(keyboard.Char(WXK_F8));
    pumpFor(200ms);
    EXPECT_EQ(spy.seen().size(), 4u);
}

struct CommandRow {
    std::string name;
    std::string typed;
    int button;
    bool posted;
};

void PrintTo(const CommandRow& row, std::ostream* out)
{
    *out << row.name;
}

class CustomCommandTest : public MainFrameWindowManagerTest, public ::testing::WithParamInterface<CommandRow> { };

TEST_P(CustomCommandTest, optionCAsksForACommandAndPostsWhatWasTypedOnOk)
{
    const CommandRow& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(showWithFocusInTheTree());
    std::string message;
    ModalAnswerer answerer([&](wxDialog& dialog) {
        message = dialog.GetParent() == &frame() ? "parent is the frame" : "another parent";
        EXPECT_TRUE(ModalAnswerer::typeInto(dialog, wxString::FromUTF8(row.typed)));
        return row.button;
    });
    BusSpy spy { BUS_CUSTOM_COMMAND };
    ASSERT_TRUE(keyboard.Char('c', wxMOD_ALT));
    ASSERT_TRUE(pumpUntil([&] { return answerer.titles().size() == 1; }));
    EXPECT_EQ(answerer.titles().front(), "Quorvane Client");
    EXPECT_EQ(message, "parent is the frame");
    pumpFor(100ms);
    if (row.posted) {
        ASSERT_EQ(spy.count(BUS_CUSTOM_COMMAND), 1u);
        EXPECT_EQ(spy.payload<StringPayload>(BUS_CUSTOM_COMMAND), StringPayload(wxString::FromUTF8(row.typed)));
    } else {
        EXPECT_EQ(spy.count(BUS_CUSTOM_COMMAND), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, CustomCommandTest,
    ::testing::Values(CommandRow { "Typed", "DRIVER,LOGLEVEL,3", wxID_OK, true },
        CommandRow { "Empty", "", wxID_OK, true },
        CommandRow { "Cancelled", "USER,never sent", wxID_CANCEL, false }),
    [](const ::testing::TestParamInfo<CommandRow>& info) { return info.param.name; });

} // namespace
