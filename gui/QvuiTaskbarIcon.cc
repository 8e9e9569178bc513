#include "QvuiTaskbarIcon.h"

#include <wx/log.h>
#include <wx/menu.h>
#include <wx/thread.h> // for wxIsMainThread

#include "AppExitRequestPayload.h"
#include "Bus.h"
#include "EmbeddedIcon.h"
#include "Language.h"
#include "LogFront.h"
#include "SystemTray.h"

namespace {

// Fixed English: the product's name is never translated.
const char* const kToolTip = "Quorvane Client";
// Fixed English, as the desktop's status line shows them.
const char* const kShowHelp = "Show the Main Screen";
const char* const kExitHelp = "Exit this application";

constexpr std::array<const char*, QvuiTaskbarIcon::kFrameCount - 1> kLaterFrameFiles = {
    "usb_vert1.png",
    "usb_vert2.png",
    "usb_vert3.png",
};

} // namespace

QvuiTaskbarIcon::QvuiTaskbarIcon(const wxIcon& programIcon)
    : wxTaskBarIcon(wxTBI_CUSTOM_STATUSITEM)
{
    wxASSERT(wxIsMainThread());
    animationIcons_[0] = programIcon;
    if (!SetIcon(programIcon, kToolTip))
        QV_LOG_WARNING("The menu-bar icon could not be set");
    if (!SystemTray::managerRunning())
        QV_LOG_INFO("No system tray runs on this desktop; the menu-bar icon shows once one does");
    for (std::size_t frame = 1; frame < animationIcons_.size(); ++frame)
        animationIcons_[frame] = getEmbeddedIcon(kLaterFrameFiles[frame - 1]);

    Bind(wxEVT_MENU, &QvuiTaskbarIcon::onTaskbarShow, this, kShowId);
    Bind(wxEVT_MENU, &QvuiTaskbarIcon::onTaskbarExit, this, kExitId);
    Bind(wxEVT_TASKBAR_LEFT_DCLICK, &QvuiTaskbarIcon::onTaskbarClick, this);
    Bind(wxEVT_TIMER, &QvuiTaskbarIcon::onIconAnimationTimer, this);
}

QvuiTaskbarIcon::~QvuiTaskbarIcon()
{
    if (animationTimer_.IsRunning())
        animationTimer_.Stop();
    RemoveIcon();
}

void QvuiTaskbarIcon::startAnimation()
{
    wxASSERT(wxIsMainThread());
    if (animationTimer_.IsRunning())
        animationTimer_.Stop();
    animationTimer_.SetOwner(this);
    animationTimer_.Start(static_cast<int>(animationPeriod_.count()), wxTIMER_CONTINUOUS);
}

wxMenu* QvuiTaskbarIcon::CreatePopupMenu()
{
    auto* menu = new wxMenu;
    menu->Append(kShowId, translate("SHOW_MENU_ITEM"), kShowHelp, wxITEM_NORMAL);
    menu->AppendSeparator();
    menu->Append(kExitId, translate("EXIT_MENU_ITEM"), kExitHelp, wxITEM_NORMAL);
    return menu;
}

void QvuiTaskbarIcon::onTaskbarShow(wxCommandEvent&)
{
    Bus::post(BUS_SHOW_MAIN_WINDOW);
}

void QvuiTaskbarIcon::onTaskbarExit(wxCommandEvent&)
{
    // The application core asks first when devices are in use.
    AppExitRequestPayload request;
    request.confirm = 1;
    Bus::post(BUS_APP_EXIT_REQUEST, request);
}

void QvuiTaskbarIcon::onTaskbarClick(wxTaskBarIconEvent&)
{
    Bus::post(BUS_SHOW_MAIN_WINDOW);
}

void QvuiTaskbarIcon::onIconAnimationTimer(wxTimerEvent&)
{
    display(animationFrame_ % kFrameCount);
    int cycle = firstAnimationDone_ ? kLaterAnimationTicks : kFirstAnimationTicks;
    if (animationFrame_ == 0) {
        animationTimer_.Stop();
        firstAnimationDone_ = true;
        cycle = kLaterAnimationTicks;
    }
    animationFrame_ = (animationFrame_ + 1) % cycle;
}

void QvuiTaskbarIcon::display(int frame)
{
    SetIcon(animationIcons_[static_cast<std::size_t>(frame)], kToolTip);
    if (frameObserver_)
        frameObserver_(frame);
}

void QvuiTaskbarIcon::resetAnimationState()
{
    animationFrame_ = 1;
    firstAnimationDone_ = false;
}
