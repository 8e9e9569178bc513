#include "PointerControl.h"

#include <wx/thread.h> // for wxIsMainThread
#include <wx/toplevel.h>
#include <wx/utils.h> // for wxGetDisplayInfo, wxGetMousePosition
#include <wx/window.h>

#include <X11/Xlib.h>

// Whether the display shows a window is the X server's to say; the toolkit
// under wx holds the window's X window. Declared here rather than through
// the desktop's headers, which the build does not otherwise need.
extern "C" {
struct _GtkWidget;
struct _GdkWindow;
_GdkWindow* gtk_widget_get_window(_GtkWidget* widget);
unsigned long gdk_x11_window_get_xid(_GdkWindow* window);
}

namespace {

// Whether the display shows the top-level window now. Until the window
// manager has placed it, the toolkit's idea of where it is can be any
// place.
bool viewableOnDisplay(const wxWindow& topLevel)
{
    const wxDisplayInfo display = wxGetDisplayInfo();
    if (display.type != wxDisplayX11)
        return topLevel.IsShownOnScreen();
    _GdkWindow* window = gtk_widget_get_window(topLevel.GetHandle());
    if (window == nullptr)
        return false;
    XWindowAttributes attributes {};
    return XGetWindowAttributes(
               static_cast<Display*>(display.dpy), gdk_x11_window_get_xid(window), &attributes)
        != 0
        && attributes.map_state == IsViewable;
}

} // namespace

PointerControl::PointerControl(wxWindow& window)
    : window_(window)
{
}

void PointerControl::hide()
{
    wxASSERT(wxIsMainThread());
    if (hidden_)
        return;
    ownCursor_ = window_.GetCursor();
    window_.SetCursor(wxCursor(wxCURSOR_BLANK));
    hidden_ = true;
}

void PointerControl::show()
{
    wxASSERT(wxIsMainThread());
    if (!hidden_)
        return;
    window_.SetCursor(ownCursor_);
    hidden_ = false;
}

wxPoint PointerControl::centre()
{
    wxASSERT(wxIsMainThread());
    const wxSize size = window_.GetClientSize();
    const wxPoint middle(size.GetWidth() / 2, size.GetHeight() / 2);
    window_.WarpPointer(middle.x, middle.y);
    pendingEcho_ = middle;
    return middle;
}

bool PointerControl::isInside() const
{
    wxASSERT(wxIsMainThread());
    const wxWindow* topLevel = wxGetTopLevelParent(&window_);
    return topLevel != nullptr && viewableOnDisplay(*topLevel)
        && window_.GetScreenRect().Contains(wxGetMousePosition());
}

bool PointerControl::isWarpEcho(const wxPoint& position)
{
    if (!pendingEcho_ || *pendingEcho_ != position)
        return false;
    pendingEcho_.reset();
    return true;
}
