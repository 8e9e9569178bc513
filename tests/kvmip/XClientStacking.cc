/*
 * Reads the root window's stacking list over an X connection that lasts for one call, and finds a
 * widget's X window through GTK and GDK.
 */
#include "XClientStacking.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

extern "C" {
struct _GtkWidget;
struct _GdkWindow;
_GdkWindow* gtk_widget_get_window(_GtkWidget* widget);
unsigned long gdk_x11_window_get_xid(_GdkWindow* window);
}

std::vector<unsigned long> clientStacking()
{
    std::vector<unsigned long> windows;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return windows;
    const Atom stacking = XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so at most 1024 windows are read.
    if (XGetWindowProperty(display, DefaultRootWindow(display), stacking, 0, 1024, False, XA_WINDOW, &type,
            &format, &count, &left, &data)
            == Success
        && data != nullptr) {
        // Xlib returns format 32 items as an array of long, 8 bytes each on 64-bit Linux, hence
        // unsigned long here.
        const auto* list = reinterpret_cast<const unsigned long*>(data);
        windows.assign(list, list + count);
        XFree(data);
    }
    XCloseDisplay(display);
    return windows;
}

unsigned long toolkitXWindow(void* gtkWidget)
{
    return gdk_x11_window_get_xid(gtk_widget_get_window(static_cast<_GtkWidget*>(gtkWidget)));
}
