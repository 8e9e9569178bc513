#pragma once

#include <wx/icon.h>
#include <wx/string.h>

// The embedded PNG image of that name as an icon (window and menu-bar
// icons). An unknown name, or bytes that are no PNG, give an icon without
// image; the toolkit's image reader logs why. Main thread only, as every
// toolkit image is.
[[nodiscard]] wxIcon getEmbeddedIcon(const wxString& name);
