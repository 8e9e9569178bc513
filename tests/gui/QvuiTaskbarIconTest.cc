// The menu-bar icon on a virtual display: when it exists, its menu, what
// its handlers post, the animation that closing the main window plays, and,
// with a system tray running on the display, the icon in the tray.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/menu.h>
#include <wx/uiaction.h>

#include "AppExitRequestPayload.h"
#include "Bus.h"
#include "BusSpy.h"
#include "ChildProcess.h"
#include "GUIControllerTest.h"
#include "Language.h"
#include "MainFrame.h"
#include "QvuiTaskbarIcon.h"
#include "SystemTray.h"

namespace {

using namespace std::chrono_literals;

// Debian's package trayer: a small panel that is nothing but a system tray.
const char* const kTrayProgram = "/usr/bin/trayer";
// The animation's period for tests that watch its frames, not its pace;
// and for the test that closes the window again during an animation, long
// enough that bringing the window back takes far less than the animation.
constexpr auto kShortAnimationPeriod = 10ms;
// Thirty ticks at this period take about 1.5 seconds, of which the five frames the test waits for
// use about 250 ms.
constexpr auto kInterruptedAnimationPeriod = 50ms;

// The animation's state is reached through static calls on QvuiTaskbarIcon, not through one icon,
// so a case could inherit a finished first animation from the case before it. SetUp clears that
// state before a controller is made.
class QvuiTaskbarIconTest : public GUIControllerTest {
protected:
    void SetUp() override
    {
        GUIControllerTest::SetUp();
        // Each case is the first animation of its process.
        QvuiTaskbarIcon::resetAnimationState();
    }

    // Closes the frame with its close box and collects the frames the
    // animation shows until it stops.
    std::vector<int> closeAndWatch()
    {
        std::vector<int> frames;
        // The period and the observer are set before the close, because the close starts the timer
        // and the first frame must be recorded too.
        controller->taskbarIcon()->setAnimationPeriod(kShortAnimationPeriod);
        controller->taskbarIcon()->setFrameObserver([&frames](int frame) { frames.push_back(frame); });
        // Close returns false when the close is vetoed: the frame is hidden, not destroyed, and
        // can be shown again.
        EXPECT_FALSE(frame().Close());
        EXPECT_TRUE(controller->taskbarIcon()->animationTimer().IsRunning());
        // Timer ticks are delivered by the event loop, so the animation advances only while the
        // test pumps.
        EXPECT_TRUE(pumpUntil([&] { return !controller->taskbarIcon()->animationTimer().IsRunning(); }));
        // The observer refers to the local vector, so it is taken off before the function returns.
        controller->taskbarIcon()->setFrameObserver({});
        return frames;
    }
};

struct HideListRow {
    std::string name;
    const char* hideList = nullptr; // nothing stored when null
    bool icon = false;
};

class TaskbarIconHideListTest : public QvuiTaskbarIconTest,
                                public ::testing::WithParamInterface<HideListRow> { };

TEST_P(TaskbarIconHideListTest, theIconExistsUnlessTheHideListHoldsQvtbiAnywhere)
{
    const HideListRow& row = GetParam();
    // Stored before the controller is made, as the icon is looked for right after the start.
    if (row.hideList)
        application.set("/General/HideMenuItems", row.hideList);
    makeAndStartController();
    EXPECT_EQ(controller->taskbarIcon() != nullptr, row.icon);

    // Without an icon the close box still only hides the frame.
    ASSERT_TRUE(pumpUntil([&] { return frame().IsShownOnScreen(); }));
    EXPECT_FALSE(frame().Close());
    EXPECT_FALSE(frame().IsShown());
    if (controller->taskbarIcon()) {
        EXPECT_TRUE(controller->taskbarIcon()->animationTimer().IsRunning());
    }
}

// The match is a case-sensitive search for a substring, not for a list entry: "qvtbi" leaves the
// icon in place, while "NOQVTBIPLEASE" removes it because it contains QVTBI. Rows that leave out
// .icon expect none.
INSTANTIATE_TEST_SUITE_P(HideLists, TaskbarIconHideListTest,
    ::testing::Values(HideListRow { .name = "NothingStored", .icon = true },
        HideListRow { .name = "OtherEntries", .hideList = "ABOUT_MENU_ITEM,EXIT_MENU_ITEM", .icon = true },
        HideListRow { .name = "OtherCase", .hideList = "qvtbi", .icon = true },
        HideListRow { .name = "Alone", .hideList = "QVTBI" },
        HideListRow { .name = "AmongOthers", .hideList = "ABOUT_MENU_ITEM,QVTBI,EXIT_MENU_ITEM" },
        HideListRow { .name = "InsideAWord", .hideList = "ABOUT_MENU_ITEM,NOQVTBIPLEASE" }),
    [](const ::testing::TestParamInfo<HideListRow>& info) { return info.param.name; });

struct MenuRow {
    std::string name;
    const char* language;
    std::string show;
    std::string exit;
};

class TaskbarIconMenuTest : public QvuiTaskbarIconTest, public ::testing::WithParamInterface<MenuRow> { };

TEST_P(TaskbarIconMenuTest, theMenuHoldsShowASeparatorAndExitInTheLanguage)
{
    const MenuRow& row = GetParam();
    // Chosen before the controller and the menu are made, so that the labels are built in the
    // row's language.
    setCurrentLanguage(row.language);
    makeController();
    // The toolkit deletes the menu when it asks for one itself; here the test calls directly and
    // has to own the result.
    std::unique_ptr<wxMenu> menu { controller->taskbarIcon()->CreatePopupMenu() };
    ASSERT_EQ(menu->GetMenuItemCount(), 3u);

    const wxMenuItem* show = menu->FindItemByPosition(0);
    EXPECT_EQ(show->GetId(), QvuiTaskbarIcon::kShowId);
    // Pins the number as well as the constant, so renumbering the constant fails here.
    EXPECT_EQ(show->GetId(), 1);
    EXPECT_EQ(show->GetItemLabel().utf8_string(), row.show);
    // The help texts are expected in English in the German row too; only the labels follow the
    // language.
    EXPECT_EQ(show->GetHelp(), "Show the Main Screen");
    EXPECT_EQ(show->GetKind(), wxITEM_NORMAL);

    EXPECT_TRUE(menu->FindItemByPosition(1)->IsSeparator());

    const wxMenuItem* exit = menu->FindItemByPosition(2);
    EXPECT_EQ(exit->GetId(), 2);
    EXPECT_EQ(exit->GetItemLabel().utf8_string(), row.exit);
    EXPECT_EQ(exit->GetHelp(), "Exit this application");
    EXPECT_EQ(exit->GetKind(), wxITEM_NORMAL);
}

INSTANTIATE_TEST_SUITE_P(Languages, TaskbarIconMenuTest,
    ::testing::Values(MenuRow { .name = "English", .language = "EN-US", .show = "Show", .exit = "Exit" },
        MenuRow { .name = "German", .language = "DE-DE", .show = "Anzeigen", .exit = "Beenden" }),
    [](const ::testing::TestParamInfo<MenuRow>& info) { return info.param.name; });

TEST_F(QvuiTaskbarIconTest, showAndTheClickAskForTheWindowAndExitAsksToQuitWithTheQuestion)
{
    makeController();
    // Listens before the first event is sent, so that no post is missed.
    BusSpy spy { BUS_SHOW_MAIN_WINDOW, BUS_APP_EXIT_REQUEST };
    QvuiTaskbarIcon& icon = *controller->taskbarIcon();

    // The events are handed straight to the icon's handlers, so this case needs no system tray on
    // the display.
    wxCommandEvent show(wxEVT_MENU, QvuiTaskbarIcon::kShowId);
    icon.ProcessEvent(show);
    wxCommandEvent exit(wxEVT_MENU, QvuiTaskbarIcon::kExitId);
    icon.ProcessEvent(exit);
    wxTaskBarIconEvent click(wxEVT_TASKBAR_LEFT_DCLICK, &icon);
    icon.ProcessEvent(click);

    ASSERT_TRUE(pumpUntil([&] { return spy.seen().size() == 3; }));
    // The order is that of the three events above: menu Show, menu Exit, then the double click,
    // which posts the same request as Show.
    EXPECT_EQ(spy.ids(),
        std::vector<BusEventId>({ BUS_SHOW_MAIN_WINDOW, BUS_APP_EXIT_REQUEST, BUS_SHOW_MAIN_WINDOW }));
    const auto request = spy.payload<AppExitRequestPayload>(BUS_APP_EXIT_REQUEST);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->confirm, 1);
    // The show request reached the frame.
    ASSERT_TRUE(pumpUntil([&] { return frame().IsShownOnScreen(); }));
}

// 1, 2, 3, 0, ... for the counter's values from 1 up to the cycle's end,
// then frame 0 on the tick that stops.
std::vector<int> animationOf(int ticks)
{
    std::vector<int> frames;
    // Gives ticks - 1 entries, and the closing 0 brings the total to ticks. With four frames, 4
    // ticks give 1, 2, 3, 0; 30 ticks run the counter from 1 to 29, whose last frame is 29 % 4 =
    // 1, and then add 0.
    for (int counter = 1; counter < ticks; ++counter)
        frames.push_back(counter % QvuiTaskbarIcon::kFrameCount);
    frames.push_back(0);
    return frames;
}

TEST_F(QvuiTaskbarIconTest, theFirstCloseAnimatesThirtyTicksAndEveryLaterCloseFour)
{
    makeAndStartController();
    ASSERT_TRUE(pumpUntil([&] { return frame().IsShownOnScreen(); }));
    EXPECT_FALSE(controller->taskbarIcon()->animationTimer().IsRunning());

    const std::vector<int> first = closeAndWatch();
    EXPECT_EQ(first, animationOf(QvuiTaskbarIcon::kFirstAnimationTicks));
    EXPECT_EQ(first.size(), 30u);
    EXPECT_TRUE(QvuiTaskbarIcon::firstAnimationDone());
    // Reads 1 although the last frame shown was 0, in line with the next close beginning at frame
    // 1.
    EXPECT_EQ(QvuiTaskbarIcon::animationFrame(), 1);

    // Two rounds, to show that the short animation stays and the long one does not come back. The
    // frame has to be on screen again before each close.
    for (int close = 0; close < 2; ++close) {
        Bus::post(BUS_SHOW_MAIN_WINDOW);
        ASSERT_TRUE(pumpUntil([&] { return frame().IsShownOnScreen(); }));
        EXPECT_EQ(closeAndWatch(), std::vector<int>({ 1, 2, 3, 0 }));
    }
}

TEST_F(QvuiTaskbarIconTest, theTimerTicksEvery125MillisecondsUntilItStops)
{
    makeController();
    EXPECT_FALSE(frame().Close());
    const wxTimer& timer = controller->taskbarIcon()->animationTimer();
    EXPECT_TRUE(timer.IsRunning());
    // The period is left at its default here. At 125 ms the thirty ticks of a first animation last
    // 3.75 seconds and the four of a later one half a second.
    EXPECT_EQ(timer.GetInterval(), 125);
    EXPECT_FALSE(timer.IsOneShot());
}

TEST_F(QvuiTaskbarIconTest, aCloseDuringTheFirstAnimationContinuesItsCount)
{
    makeAndStartController();
    std::vector<int> frames;
    controller->taskbarIcon()->setAnimationPeriod(kInterruptedAnimationPeriod);
    controller->taskbarIcon()->setFrameObserver([&frames](int frame) { frames.push_back(frame); });
    EXPECT_FALSE(frame().Close());
    // Five frames are enough to be past one cycle of four and still far from the thirtieth tick.
    ASSERT_TRUE(pumpUntil([&] { return frames.size() >= 5; }));

    Bus::post(BUS_SHOW_MAIN_WINDOW);
    ASSERT_TRUE(pumpUntil([&] { return frame().IsShown(); }));
    EXPECT_FALSE(frame().Close());
    ASSERT_TRUE(pumpUntil([&] { return !controller->taskbarIcon()->animationTimer().IsRunning(); }));
    // The record spans both closes and equals a single unbroken run of thirty. Had the second
    // close started the count again, a second run beginning at 1 would follow the first five or so
    // frames.
    EXPECT_EQ(frames, animationOf(QvuiTaskbarIcon::kFirstAnimationTicks));
}

TEST_F(QvuiTaskbarIconTest, withASystemTrayTheIconIsEmbeddedAndAClickShowsTheHiddenFrame)
{
    if (!std::filesystem::exists(kTrayProgram))
        GTEST_SKIP() << "no system tray to run: " << kTrayProgram
                     << " (Debian package trayer) is not installed";
    std::printf("Runs %s as the system tray of the virtual display\n", kTrayProgram);
    ChildProcess tray({ kTrayProgram, "--edge", "top", "--align", "right", "--widthtype", "request",
        "--height", "32", "--SetDockType", "false", "--SetPartialStrut", "false" });
    // The tray program needs time to take over the display's tray, so the controller is made only
    // once a manager is there. Its output is printed if it never comes up.
    ASSERT_TRUE(pumpUntil([] { return SystemTray::managerRunning(); })) << tray.output();

    makeController();
    ASSERT_NE(controller->taskbarIcon(), nullptr);
    // Embedding involves another process, so the icon's place is known only after some pumping.
    ASSERT_TRUE(pumpUntil([] { return SystemTray::embeddedIconRect().has_value(); }));
    const wxRect place = *SystemTray::embeddedIconRect();
    EXPECT_GT(place.width, 1);
    EXPECT_GT(place.height, 1);
    // The frame has to start hidden, or its being shown below would prove nothing about the click.
    EXPECT_FALSE(frame().IsShown());

    // A single left click: the tray's desktop toolkit calls it activation,
    // which arrives here as the double click.
    wxUIActionSimulator mouse;
    // Aims at the middle of the icon: a 24 by 24 icon at (100, 4) is clicked at (112, 16).
    ASSERT_TRUE(mouse.MouseMove(place.GetPosition() + place.GetSize() / 2));
    ASSERT_TRUE(mouse.MouseClick());
    ASSERT_TRUE(pumpUntil([&] { return frame().IsShownOnScreen(); }));
}

TEST_F(QvuiTaskbarIconTest, withoutASystemTrayTheIconWaitsUnseenAndTheWindowWorks)
{
    // The case means something only without a tray, so one left running on the display stops it
    // here.
    ASSERT_FALSE(SystemTray::managerRunning());
    makeAndStartController();
    ASSERT_NE(controller->taskbarIcon(), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return frame().IsShownOnScreen(); }));
    EXPECT_FALSE(SystemTray::embeddedIconRect().has_value());
    EXPECT_FALSE(frame().Close());
    // Without a tray there is no icon to click, so the hidden window is brought back over the bus.
    Bus::post(BUS_SHOW_MAIN_WINDOW);
    ASSERT_TRUE(pumpUntil([&] { return frame().IsShownOnScreen(); }));
}

} // namespace
