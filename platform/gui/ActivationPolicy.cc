#include "ActivationPolicy.h"

#include <wx/thread.h> // for wxIsMainThread
#include <wx/frame.h> // for wxFRAME_NO_TASKBAR
#include <wx/toplevel.h>

// The toolkit keeps the taskbar hint only as a creation style; the desktop's
// own call changes it on a window that exists. Declared here rather than
// through the desktop's headers, which the build does not otherwise need:
// two calls on an opaque window pointer.
extern "C" {
struct _GtkWindow;
void gtk_window_set_skip_taskbar_hint(_GtkWindow* window, int setting);
int gtk_window_get_skip_taskbar_hint(_GtkWindow* window);
}

namespace {

_GtkWindow* desktopWindow(const wxTopLevelWindow& window)
{
    return reinterpret_cast<_GtkWindow*>(window.GetHandle());
}

} // namespace

void ActivationPolicy::makeRegular(wxTopLevelWindow& mainWindow)
{
    wxASSERT(wxIsMainThread());
    mainWindow.SetWindowStyleFlag(mainWindow.GetWindowStyleFlag() & ~wxFRAME_NO_TASKBAR);
    if (_GtkWindow* window = desktopWindow(mainWindow))
        gtk_window_set_skip_taskbar_hint(window, 0);
}

void ActivationPolicy::makeAccessory(wxTopLevelWindow& mainWindow)
{
    wxASSERT(wxIsMainThread());
    mainWindow.SetWindowStyleFlag(mainWindow.GetWindowStyleFlag() | wxFRAME_NO_TASKBAR);
    if (_GtkWindow* window = desktopWindow(mainWindow))
        gtk_window_set_skip_taskbar_hint(window, 1);
}

bool ActivationPolicy::isListedInTaskbar(const wxTopLevelWindow& window)
{
    _GtkWindow* handle = desktopWindow(window);
    return handle && gtk_window_get_skip_taskbar_hint(handle) == 0;
}
