/*
 * Fetches a window's image from the X server and flattens it to RGB bytes, with X errors ignored
 * while it does.
 */
#include "XWindowPixels.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// A window not (yet) mapped at that size answers with an error, which is
// to end the read, not the test.
int ignoreError(Display*, XErrorEvent*)
{
    return 0;
}

} // namespace

std::vector<std::uint8_t> xWindowPixels(unsigned long window, int width, int height)
{
    if (width <= 0 || height <= 0)
        return {};
    std::vector<std::uint8_t> rgb;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return rgb;
    // Xlib has one error handler for the whole process, not one per connection, so the previous
    // one is kept and put back.
    const auto previous = XSetErrorHandler(ignoreError);
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(width),
        static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image != nullptr) {
        rgb.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const unsigned long pixel = XGetPixel(image, x, y);
                // The shifts suit masks 0xff0000, 0xff00 and 0xff: pixel 0x336699 gives 0x33,
                // 0x66, 0x99.
                rgb.push_back(static_cast<std::uint8_t>((pixel & image->red_mask) >> 16));
                rgb.push_back(static_cast<std::uint8_t>((pixel & image->green_mask) >> 8));
                rgb.push_back(static_cast<std::uint8_t>(pixel & image->blue_mask));
            }
        }
        XDestroyImage(image);
    }
    // Waits until the server has handled every request, so a late error still meets ignoreError.
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return rgb;
}
