/*
 * Changes the X server's key repeat for the lifetime of an object. A constructor saves the mode,
 * delay and interval, then switches repeat off or on at a given rate; the destructor puts the
 * saved values back. The settings live in the server, so they outlast the connection each step
 * opens and closes.
 */
#include "DisplayKeyRepeat.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace {

// The keyboard's state as it is now: repeat on or off, its delay and
// interval.
bool readRepeat(Display* display, bool& on, unsigned& delayMs, unsigned& intervalMs)
{
    XKeyboardState keyboard {};
    XGetKeyboardControl(display, &keyboard);
    on = keyboard.global_auto_repeat == AutoRepeatModeOn;
    return XkbGetAutoRepeatRate(display, XkbUseCoreKbd, &delayMs, &intervalMs);
}

} // namespace

DisplayKeyRepeat::DisplayKeyRepeat()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return;
    read_ = readRepeat(display, wasOn_, delayMs_, intervalMs_);
    ok_ = read_;
    XAutoRepeatOff(display);
    // Waits until the server has handled the request, so repeat is already off when the
    // constructor returns.
    XSync(display, False);
    XCloseDisplay(display);
}

DisplayKeyRepeat::DisplayKeyRepeat(unsigned delayMs, unsigned intervalMs)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return;
    // Must come before the new rate is set, or the destructor would restore that rate instead of
    // the earlier one.
    read_ = readRepeat(display, wasOn_, delayMs_, intervalMs_);
    ok_ = read_ && XkbSetAutoRepeatRate(display, XkbUseCoreKbd, delayMs, intervalMs);
    XAutoRepeatOn(display);
    XSync(display, False);
    XCloseDisplay(display);
}

DisplayKeyRepeat::~DisplayKeyRepeat()
{
    if (!read_)
        return;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return;
    XkbSetAutoRepeatRate(display, XkbUseCoreKbd, delayMs_, intervalMs_);
    if (wasOn_)
        XAutoRepeatOn(display);
    else
        XAutoRepeatOff(display);
    XSync(display, False);
    XCloseDisplay(display);
}
