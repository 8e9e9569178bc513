/*
 * Goes from a toolkit window's GTK widget through its GDK window to the X id, and hands out GDK's
 * default X display.
 */
#include "ToolkitXWindow.h"

#include <wx/window.h>

#include <X11/Xlib.h>

extern "C" {
struct _GtkWidget;
struct _GdkWindow;
_GdkWindow* gtk_widget_get_window(_GtkWidget* widget);
unsigned long gdk_x11_window_get_xid(_GdkWindow* window);
Display* gdk_x11_get_default_xdisplay();
}

namespace ToolkitXWindow {

unsigned long xWindowOf(wxWindow& window)
{
    // GTK has no GDK window for a widget until it is realized, so call this for a realized window.
    return gdk_x11_window_get_xid(gtk_widget_get_window(static_cast<_GtkWidget*>(window.GetHandle())));
}

_XDisplay* toolkitDisplay()
{
    return gdk_x11_get_default_xdisplay();
}

} // namespace ToolkitXWindow
