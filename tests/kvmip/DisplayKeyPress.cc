/*
 * Each call opens its own connection to the X server, maps the key symbol to a key code and fakes
 * the key through XTest, so no connection is carried from one call to the next.
 */
#include "DisplayKeyPress.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

bool pressDisplayKey(unsigned long keySymbol)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const KeyCode key = XKeysymToKeycode(display, keySymbol);
    // XKeysymToKeycode gives 0 for a symbol that no key carries; the && then stops before any
    // event is sent.
    const bool sent = key != 0 && XTestFakeKeyEvent(display, key, True, CurrentTime)
        && XTestFakeKeyEvent(display, key, False, CurrentTime);
    XFlush(display);
    XCloseDisplay(display);
    return sent;
}

bool sendDisplayKey(unsigned long keySymbol, bool down)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const KeyCode key = XKeysymToKeycode(display, keySymbol);
    const bool sent = key != 0 && XTestFakeKeyEvent(display, key, down ? True : False, CurrentTime);
    XFlush(display);
    XCloseDisplay(display);
    return sent;
}
