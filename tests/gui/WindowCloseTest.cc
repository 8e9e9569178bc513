// The log viewer and the about box left the ways the window manager offers:
// the close box, which the window manager turns into a delete-window
// request to the program, and Escape, which goes to the window that has
// the focus. Both need the window manager that gives focus and owns the
// close box; the steps inside the about box's modal run wait for it, so a
// dialog that never got the focus fails the test instead of holding the
// modal loop forever.

#include <chrono>
#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/xrc/xmlres.h>

#include "AboutController.h"
#include "BusSpy.h"
#include "CustomLogViewerController.h"
#include "GUIControllerTest.h"
#include "LogItemEvent.h"
#include "ModalDialogRun.h"
#include "ToolkitXWindow.h"
#include "UserInput.h"
#include "WindowedTestApp.h"

// Last: X's macros (None, Bool, Status) would clash with the names of the
// headers above.
#include <X11/Xlib.h>
#undef None
#undef Bool
#undef Status

namespace {

using namespace std::chrono_literals;

// Long enough for a statistics viewer that was wrongly asked for to open.
constexpr auto kQuietSpell = 300ms;

// What the window manager does when the user clicks a window's close box:
// it sends the window a WM_DELETE_WINDOW message under WM_PROTOCOLS. Sent
// from a display connection of its own, as the window manager's is; false
// when the display cannot be reached.
bool closeThroughWindowManager(wxTopLevelWindow& window)
{
    // The toolkit may not have sent the window's creation to the display
    // yet; a message to a window the display does not know is lost.
    XSync(ToolkitXWindow::toolkitDisplay(), False);
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    const Window target = ToolkitXWindow::xWindowOf(window);
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(display, target, False, NoEventMask, &event) != 0;
    XSync(display, False);
    XCloseDisplay(display);
    return sent;
}

class WindowCloseTest : public GUIControllerTest {
protected:
    // Runs the about box as the program does and, inside its modal run,
    // the way out; the code its run ended with. Should the way out fail,
    // the run is ended for it and the test fails instead of waiting.
    int leaveAbout(const std::function<bool(wxDialog&)>& leave)
    {
        bool left = false;
        ModalDialogRun run([&](wxDialog& dialog) {
            if (leave(dialog))
                left = pumpUntil([&] { return !dialog.IsModal(); });
        });
        Bus::post(BUS_SHOW_ABOUT_DIALOG);
        EXPECT_TRUE(pumpUntil([&] { return run.finished(); }));
        EXPECT_TRUE(left) << "the about box stayed open";
        return run.returnCode();
    }

public:
    UserInput user;
};

// A key goes to the active window; the window manager makes the box active
// when the user clicks into it (here on its text, which does nothing by
// itself).
bool pressEscape(WindowCloseTest& test, wxDialog& dialog)
{
    auto* label = dialog.FindWindow(XRCID("applicationLabel"));
    if (label == nullptr || !test.user.clickUntilActive(test, *label)) {
        ADD_FAILURE() << "the about box never became the active window";
        return false;
    }
    return test.user.press(WXK_ESCAPE);
}

bool closeBox(WindowCloseTest&, wxDialog& dialog)
{
    return closeThroughWindowManager(dialog);
}

struct LeaveRow {
    std::string name;
    // The user's way out, inside the modal run; whether it could be taken.
    std::function<bool(WindowCloseTest& test, wxDialog& dialog)> leave;
};

void PrintTo(const LeaveRow& row, std::ostream* out)
{
    *out << row.name;
}

class AboutLeaveTest : public WindowCloseTest, public ::testing::WithParamInterface<LeaveRow> { };

TEST_P(AboutLeaveTest, leavesTheAboutBoxAsItsCloseButtonAndOpensNothing)
{
    makeAndStartController();
    BusSpy spy({ BUS_SHOW_STATISTICS_VIEWER });
    const int code = leaveAbout([this](wxDialog& dialog) { return GetParam().leave(*this, dialog); });
    EXPECT_EQ(code, wxID_OK);
    pumpFor(kQuietSpell);
    EXPECT_EQ(spy.count(BUS_SHOW_STATISTICS_VIEWER), 0u);
    EXPECT_EQ(controller->statisticsViewer(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Ways, AboutLeaveTest,
    ::testing::Values(LeaveRow { .name = "escape", .leave = pressEscape },
        LeaveRow { .name = "closeBox", .leave = closeBox }),
    [](const ::testing::TestParamInfo<LeaveRow>& info) { return info.param.name; });

TEST_F(WindowCloseTest, theLogViewersCloseBoxHidesItAndTheTextStays)
{
    makeAndStartController();
    Bus::post(BUS_LOG_ITEM, LogItemEvent(2, "kept", wxLogRecordInfo()));
    CustomLogViewerController& viewer = *controller->logViewer();
    ASSERT_TRUE(pumpUntil([&] { return viewer.window()->IsShownOnScreen(); }));
    const wxString before = viewer.logText()->GetValue();
    ASSERT_TRUE(before.EndsWith("WARN  :kept\n")) << before;

    ASSERT_TRUE(closeThroughWindowManager(*viewer.window()));
    ASSERT_TRUE(pumpUntil([&] { return !viewer.window()->IsShown(); }));
    // Hidden, not destroyed: the controller still has it.
    ASSERT_EQ(controller->logViewer(), &viewer);
    Bus::post(BUS_SHOW_LOG_VIEWER);
    ASSERT_TRUE(pumpUntil([&] { return viewer.window()->IsShownOnScreen(); }));
    EXPECT_EQ(viewer.logText()->GetValue(), before);
}

} // namespace
