#pragma once

class wxWindow;
struct _XDisplay; // Xlib's Display, without Xlib's macros in every test

// The X side of the toolkit's windows, for what only the X server tells
// or does (stacking, messages from the window manager). GTK on X11 only.
namespace ToolkitXWindow {

// The X window of a toolkit window (a top-level one: the window the
// window manager manages).
[[nodiscard]] unsigned long xWindowOf(wxWindow& window);
// The toolkit's own connection to the display.
[[nodiscard]] _XDisplay* toolkitDisplay();

} // namespace ToolkitXWindow
