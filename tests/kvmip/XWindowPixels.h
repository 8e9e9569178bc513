#pragma once

#include <cstdint>
#include <vector>

// The pixels of an X window as the X server holds them, read over a
// connection of its own to the display of $DISPLAY: width * height * 3
// bytes, rows top to bottom, red first. Empty when the window or the
// display is not there. The X headers stay in the source file: their
// macros clash with the test framework's names.
std::vector<std::uint8_t> xWindowPixels(unsigned long window, int width, int height);
