#include "NativePopupMenu.h"

#include <wx/menu.h>
#include <wx/thread.h> // for wxIsMainThread

// Declared here rather than through the desktop's headers, which the build
// does not otherwise need: one call on an opaque menu pointer.
extern "C" {
struct _GtkMenu;
void gtk_menu_popdown(_GtkMenu* menu);
}

void NativePopupMenu::dismiss(wxMenu& menu)
{
    wxASSERT(wxIsMainThread());
    // The desktop's menu behind the toolkit's; hiding one that is not
    // shown does nothing.
    if (menu.m_menu != nullptr)
        gtk_menu_popdown(reinterpret_cast<_GtkMenu*>(menu.m_menu));
}
