#include "ApplicationActivation.h"

#include <wx/thread.h> // for wxIsMainThread
#include <wx/toplevel.h>

void ApplicationActivation::activate(wxTopLevelWindow& keyWindow, unsigned options)
{
    wxASSERT(wxIsMainThread());
    if (options & kAllWindows) {
        for (wxWindow* window : wxTopLevelWindows) {
            if (window != &keyWindow && window->IsShown())
                window->Raise();
        }
    }
    // Other applications are never asked: raising and focusing the window
    // is all a program can do here, whatever the window manager allows.
    keyWindow.Show();
    if (keyWindow.IsIconized())
        keyWindow.Iconize(false);
    keyWindow.Raise();
    keyWindow.SetFocus();
}
