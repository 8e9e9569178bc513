#pragma once

#include <vector>

// The top-level client windows of the display of $DISPLAY in the stacking
// order the window manager keeps, bottom first (_NET_CLIENT_LIST_STACKING
// of the root window); empty without a window manager that keeps it.
std::vector<unsigned long> clientStacking();
// The X window a toolkit top-level window is (its GDK window).
unsigned long toolkitXWindow(void* gtkWidget);
