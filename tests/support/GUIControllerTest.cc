/*
 * Brings a real controller up and down around each test. Set-up shortens the shared watcher turn
 * before a controller can exist; tear-down removes any controller before it restores the turn and
 * lets the base class destroy the remaining windows.
 */
#include "GUIControllerTest.h"

#include <chrono>

#include "Language.h"
#include "MainFrame.h"
#include "OSXOSEventHelper.h"
#include "QVTreeCtrl.h"
#include "WindowedTestApp.h"

namespace {

// The clipboard watcher's turn: short, so that a stop joins it at once and
// a change is seen soon.
constexpr auto kWatcherTurn = std::chrono::milliseconds { 10 };

} // namespace

void GUIControllerTest::SetUp()
{
    GuiLoopTest::SetUp();
    OSXOSEventHelper::watcherTurn = kWatcherTurn;
    if (currentLanguage().empty())
        setCurrentLanguage("EN-US");
}

void GUIControllerTest::TearDown()
{
    // Null when the test never made a controller or has already called stopController().
    if (controller)
        stopController();
    OSXOSEventHelper::watcherTurn = std::chrono::seconds { 1 };
    GuiLoopTest::TearDown();
}

void GUIControllerTest::makeController()
{
    controller = std::make_unique<GUIController>(wxString(), &application, application.adminMode);
    WindowedTestApp::get().ProcessPendingEvents();
}

void GUIControllerTest::makeAndStartController()
{
    makeController();
    controller->start();
}

void GUIControllerTest::stopController()
{
    controller->stop();
    controller.reset();
    // Queued events run first, then idle time, which deletes windows that are only marked as
    // destroyed.
    WindowedTestApp::get().ProcessPendingEvents();
    WindowedTestApp::get().ProcessIdle();
}

MainFrame& GUIControllerTest::frame() const
{
    return *controller->mainFrame();
}

QVTreeCtrl& GUIControllerTest::tree() const
{
    return *controller->tree();
}
