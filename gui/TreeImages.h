#pragma once

#include <vector>

#include <wx/bmpbndl.h>

// The 25 images of the device tree, in the order of their fixed indices:
// server states 0 to 3, device kinds 4 to 24. Other parts of the program
// refer to them by index.
class TreeImages {
public:
    TreeImages() = delete;

    static constexpr int kCount = 25;
    static constexpr int kRootImage = 14;

    // Each from its embedded SVG at 14 by 14 pixels; a file that cannot be
    // read gives an empty image at its index. Main thread only.
    [[nodiscard]] static std::vector<wxBitmapBundle> make();

    // The embedded file of each index.
    [[nodiscard]] static const char* fileName(int index);
};
