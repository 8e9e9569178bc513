#include "DisplayWindows.h"

#include <memory>
#include <stdexcept>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

namespace {

// The title as the toolkit sets it: the desktop's UTF-8 name, else the
// classic one.
std::string windowTitle(Display* display, Window window)
{
    XTextProperty property {};
    if (XGetWMName(display, window, &property) == 0 || property.value == nullptr)
        return {};
    const std::unique_ptr<unsigned char, int (*)(void*)> value(property.value, XFree);
    return std::string(reinterpret_cast<const char*>(property.value), property.nitems);
}

} // namespace

DisplayWindows::DisplayWindows()
    : display_(XOpenDisplay(nullptr))
{
    if (display_ == nullptr)
        throw std::runtime_error("cannot open the test's display");
    // Map, unmap, creation and destruction of every top-level window.
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XSync(display_, False);
}

DisplayWindows::~DisplayWindows()
{
    XCloseDisplay(display_);
}

bool DisplayWindows::viewable(const std::string& title) const
{
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) == 0)
        return false;
    const std::unique_ptr<Window, int (*)(void*)> owned(children, XFree);
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes {};
        if (XGetWindowAttributes(display_, children[i], &attributes) == 0)
            continue;
        if (attributes.map_state == IsViewable && windowTitle(display_, children[i]) == title)
            return true;
    }
    return false;
}

bool DisplayWindows::waitUntilViewable(const std::string& title, bool wanted, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        drainEvents();
        if (viewable(title) == wanted)
            return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        // A window may be titled after it was mapped, which sends no event
        // to the root: the wait is capped so that case is seen too.
        pollfd connection { ConnectionNumber(display_), POLLIN, 0 };
        ::poll(&connection, 1, static_cast<int>(std::min<long>(left.count(), 200)));
    }
}

void DisplayWindows::drainEvents()
{
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
    }
}
