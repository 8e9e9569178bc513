/*
 * Each call opens its own connection, does one thing and closes it, so the functions share no
 * state and need no order.
 */
#include "DisplayPointer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>

namespace {

// The display's wheel buttons.
constexpr unsigned kWheelAway = 4;
constexpr unsigned kWheelToward = 5;
// Alpha is bits 24 to 31 of a pixel; any non-zero alpha counts, so 0x01000000 is opaque too.
constexpr unsigned long kOpaqueAlpha = 0xFF000000UL;

} // namespace

bool displayPointer(int& x, int& y)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    Window root = 0;
    Window child = 0;
    int windowX = 0;
    int windowY = 0;
    unsigned mask = 0;
    // Also false when the pointer is on another screen than the default one.
    const bool found = XQueryPointer(
        display, DefaultRootWindow(display), &root, &child, &x, &y, &windowX, &windowY, &mask);
    XCloseDisplay(display);
    return found;
}

int opaqueCursorPixels()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return -1;
    // Stays -1 when no cursor image comes, so that failure is not read as a blank cursor.
    int count = -1;
    if (XFixesCursorImage* image = XFixesGetCursorImage(display)) {
        count = 0;
        for (int n = 0; n < image->width * image->height; ++n)
            count += (image->pixels[n] & kOpaqueAlpha) != 0 ? 1 : 0;
        XFree(image);
    }
    XCloseDisplay(display);
    return count;
}

bool turnDisplayWheel(int notches)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const unsigned button = notches > 0 ? kWheelAway : kWheelToward;
    bool sent = true;
    // A notch is a press and a release: -2 clicks button 5 twice, 0 sends nothing and returns
    // true.
    for (int n = 0; n < (notches > 0 ? notches : -notches); ++n)
        sent = sent && XTestFakeButtonEvent(display, button, True, CurrentTime)
            && XTestFakeButtonEvent(display, button, False, CurrentTime);
    XFlush(display);
    XCloseDisplay(display);
    return sent;
}
