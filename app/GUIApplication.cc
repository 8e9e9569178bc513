#include "GUIApplication.h"

#include <wx/toplevel.h>

#include "Bus.h"
#include "BusHandlers.h"

GUIApplication::GUIApplication()
    : LocalApplication(this)
{
    // Bound through this object directly: the toolkit makes it the
    // application instance only after construction.
    Bind(wxEVT_ACTIVATE_APP, &GUIApplication::onActivateApp, this);
    BusHandlers& handlers = BusHandlers::of(*this);
    handlers.Bind(wxEVT_THREAD, &GUIApplication::handleAppActivated, this, BUS_APP_ACTIVATED);
    handlers.Bind(wxEVT_THREAD, &GUIApplication::handleSetActivationWindow, this, BUS_SET_ACTIVATION_WINDOW);
}

GUIApplication::~GUIApplication()
{
    Unbind(wxEVT_ACTIVATE_APP, &GUIApplication::onActivateApp, this);
    BusHandlers::instance().Unbind(
        wxEVT_THREAD, &GUIApplication::handleAppActivated, this, BUS_APP_ACTIVATED);
    BusHandlers::instance().Unbind(
        wxEVT_THREAD, &GUIApplication::handleSetActivationWindow, this, BUS_SET_ACTIVATION_WINDOW);
}

bool GUIApplication::OnInit()
{
    return OnInitImpl();
}

void GUIApplication::OnInitCmdLine(wxCmdLineParser& parser)
{
    // Only the program's own table: not the toolkit's default options.
    describeCommandLine(parser);
}

bool GUIApplication::OnCmdLineParsed(wxCmdLineParser& parser)
{
    parseCommandLine(parser);
    return true;
}

bool GUIApplication::initializeToolkit()
{
    return wxApp::OnInit();
}

void GUIApplication::onActivateApp(wxActivateEvent& event)
{
    event.Skip();
    if (event.GetActive())
        Bus::post(BUS_APP_ACTIVATED);
}

void GUIApplication::handleAppActivated(wxThreadEvent&)
{
    // Looked up by id, not kept as a pointer: the window may have been
    // destroyed since it was remembered.
    wxWindow* window = activationWindowId_ == kNoActivationWindow
        ? nullptr
        : wxWindow::FindWindowById(activationWindowId_);
    if (!window) {
        Bus::post(BUS_SHOW_MAIN_WINDOW);
        return;
    }
    window->Show();
    if (auto* frame = wxDynamicCast(window, wxTopLevelWindow); frame && frame->IsIconized())
        frame->Iconize(false);
    window->Raise();
    window->SetFocus();
    // Bring every window of the program forward, not only this one.
    for (wxWindow* top : wxTopLevelWindows) {
        if (top != window && top->IsShown())
            top->Raise();
    }
    window->Raise();
}

void GUIApplication::handleSetActivationWindow(wxThreadEvent& event)
{
    if (auto* window = wxDynamicCast(event.GetEventObject(), wxWindow))
        activationWindowId_ = window->GetId();
}
