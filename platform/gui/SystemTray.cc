#include "SystemTray.h"

#include <cstring>
#include <string>

#include <X11/Xlib.h>
#include <wx/thread.h> // for wxIsMainThread

// The desktop toolkit under wx owns the display connection and the tray
// icon's window; neither is reachable through wx. Declared here rather than
// through the desktop's headers, which the build does not otherwise need:
// a few calls on opaque pointers.
extern "C" {
struct _GtkWidget;
struct _GdkWindow;
struct _GList {
    void* data;
    _GList* next;
    _GList* prev;
};
struct _GdkDisplay;
_GdkDisplay* gdk_display_get_default();
Display* gdk_x11_get_default_xdisplay();
int gdk_x11_get_default_screen();
_GList* gtk_window_list_toplevels();
void g_list_free(_GList* list);
const char* g_type_name_from_instance(void* instance);
int gtk_plug_get_embedded(_GtkWidget* plug);
_GdkWindow* gtk_widget_get_window(_GtkWidget* widget);
void gdk_window_get_origin(_GdkWindow* window, int* x, int* y);
int gtk_widget_get_allocated_width(_GtkWidget* widget);
int gtk_widget_get_allocated_height(_GtkWidget* widget);
}

namespace {

// The toolkit's window for a task-bar icon while a tray is asked to hold it.
const char* const kTrayIconType = "GtkTrayIcon";
const char* const kX11DisplayType = "GdkX11Display";

// The X display the toolkit talks to; null on a desktop that is not X,
// which has no such tray (and where asking for the X display would abort).
Display* toolkitXDisplay()
{
    _GdkDisplay* display = gdk_display_get_default();
    if (!display || std::strcmp(g_type_name_from_instance(display), kX11DisplayType) != 0)
        return nullptr;
    return gdk_x11_get_default_xdisplay();
}

} // namespace

bool SystemTray::managerRunning()
{
    wxASSERT(wxIsMainThread());
    Display* display = toolkitXDisplay();
    if (!display)
        return false;
    // The tray protocol: the manager owns this selection of its screen.
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_get_default_screen());
    const Atom atom = XInternAtom(display, selection.c_str(), False);
    return XGetSelectionOwner(display, atom) != None;
}

std::optional<wxRect> SystemTray::embeddedIconRect()
{
    wxASSERT(wxIsMainThread());
    std::optional<wxRect> found;
    if (!toolkitXDisplay())
        return found;
    _GList* toplevels = gtk_window_list_toplevels();
    for (_GList* node = toplevels; node && !found; node = node->next) {
        auto* widget = static_cast<_GtkWidget*>(node->data);
        if (std::strcmp(g_type_name_from_instance(widget), kTrayIconType) != 0
            || !gtk_plug_get_embedded(widget))
            continue;
        _GdkWindow* window = gtk_widget_get_window(widget);
        if (!window)
            continue;
        // Until the tray gives it a size the toolkit holds it at one pixel.
        const int width = gtk_widget_get_allocated_width(widget);
        const int height = gtk_widget_get_allocated_height(widget);
        if (width <= 1 || height <= 1)
            continue;
        int x = 0;
        int y = 0;
        gdk_window_get_origin(window, &x, &y);
        found = wxRect(x, y, width, height);
    }
    g_list_free(toplevels);
    return found;
}
