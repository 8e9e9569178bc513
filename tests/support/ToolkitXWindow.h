#pragma once

class wxWindow;
struct _XDisplay; // Xlib's Display, without Xlib's macros in every test

// The X side of the toolkit's windows, for what only the X server tells
// or does (stacking, messages from the window manager, where the keyboard
// goes). GTK on X11 only.
//
// The toolkit's own view of a window (shown, active, focused) follows the
// events it has read so far and what the program asked for; the X server's
// answer is what holds now, whatever events are still on their way.
namespace ToolkitXWindow {

// The X window of a toolkit window (a top-level one: the window the
// window manager manages).
[[nodiscard]] unsigned long xWindowOf(wxWindow& window);
// The toolkit's own connection to the display.
[[nodiscard]] _XDisplay* toolkitDisplay();
// Whether the top-level window is on the display: mapped, with all its
// ancestors. Under a window manager that is once the manager has framed
// and placed it; the toolkit takes it as shown as soon as it asks for it.
[[nodiscard]] bool isViewable(wxWindow& topLevel);
// Whether a key pressed now goes to the top-level window: the X input
// focus is on its X window or on one inside it.
[[nodiscard]] bool hasInputFocus(wxWindow& topLevel);

} // namespace ToolkitXWindow
