#include "ToolkitXWindow.h"

#include <wx/window.h>

#include <X11/Xlib.h>

extern "C" {
struct _GtkWidget;
struct _GdkWindow;
_GdkWindow* gtk_widget_get_window(_GtkWidget* widget);
unsigned long gdk_x11_window_get_xid(_GdkWindow* window);
Display* gdk_x11_get_default_xdisplay();
void gdk_error_trap_push();
void gdk_error_trap_pop_ignored();
}

namespace {

// The toolkit ends the program on an X error it did not expect; a window
// asked about may be gone by the time the X server answers (another
// program's window, one of ours being destroyed), which is no fault.
class ExpectedXErrors {
public:
    ExpectedXErrors() { gdk_error_trap_push(); }
    ~ExpectedXErrors() { gdk_error_trap_pop_ignored(); }

    ExpectedXErrors(const ExpectedXErrors&) = delete;
    ExpectedXErrors& operator=(const ExpectedXErrors&) = delete;
    ExpectedXErrors(ExpectedXErrors&&) = delete;
    ExpectedXErrors& operator=(ExpectedXErrors&&) = delete;
};

} // namespace

namespace ToolkitXWindow {

unsigned long xWindowOf(wxWindow& window)
{
    return gdk_x11_window_get_xid(gtk_widget_get_window(static_cast<_GtkWidget*>(window.GetHandle())));
}

_XDisplay* toolkitDisplay()
{
    return gdk_x11_get_default_xdisplay();
}

bool isViewable(wxWindow& topLevel)
{
    // A window the toolkit has not made on the display yet has no X window.
    if (gtk_widget_get_window(static_cast<_GtkWidget*>(topLevel.GetHandle())) == nullptr)
        return false;
    ExpectedXErrors expected;
    XWindowAttributes attributes {};
    return XGetWindowAttributes(toolkitDisplay(), xWindowOf(topLevel), &attributes) != 0
        && attributes.map_state == IsViewable;
}

bool hasInputFocus(wxWindow& topLevel)
{
    if (gtk_widget_get_window(static_cast<_GtkWidget*>(topLevel.GetHandle())) == nullptr)
        return false;
    ExpectedXErrors expected;
    Display* display = toolkitDisplay();
    const Window target = xWindowOf(topLevel);
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    // The toolkit puts the focus on a window of its own inside the
    // top-level one. PointerRoot and None are no window of ours.
    while (focus != None && focus != PointerRoot && focus != target) {
        Window root = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, focus, &root, &parent, &children, &count) == 0)
            return false;
        if (children)
            XFree(children);
        focus = parent == root ? None : parent;
    }
    return focus == target;
}

} // namespace ToolkitXWindow
