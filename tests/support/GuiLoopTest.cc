#include "GuiLoopTest.h"

#include <wx/toplevel.h>

#include "WindowedTestApp.h"

void GuiLoopTest::SetUp()
{
    WxLoopTest::SetUp();
    WindowedTestApp::get().exitRequested = false;
}

void GuiLoopTest::TearDown()
{
    WindowedTestApp& app = WindowedTestApp::get();
    // Windows the test left behind go now, and with them their bindings.
    const std::vector<wxWindow*> left(wxTopLevelWindows.begin(), wxTopLevelWindows.end());
    for (wxWindow* window : left)
        window->Destroy();
    app.ProcessPendingEvents();
    app.ProcessIdle();
    WxLoopTest::TearDown();
}

void GuiLoopTest::setMainLoop(wxEventLoopBase* loop)
{
    WindowedTestApp::get().setMainLoop(loop);
}

void GuiLoopTest::afterPump()
{
    // Idle time deletes destroyed windows and lays out sized ones, as the
    // running program's loop does between events.
    WindowedTestApp::get().ProcessIdle();
}
