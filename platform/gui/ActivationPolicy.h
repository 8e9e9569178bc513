#pragma once

class wxTopLevelWindow;

// The application's presence on the desktop. A regular application shows
// an icon in the Dock on the system the program was made for; on this
// desktop that is its main window listed in the taskbar (the window's
// skip-taskbar hint off), which the main window otherwise asks to be left
// out of. Main thread only.
class ActivationPolicy {
public:
    ActivationPolicy() = delete;

    static void makeRegular(wxTopLevelWindow& mainWindow);
    // The opposite: no Dock icon there, the window left out of the taskbar
    // here, as the main window is made.
    static void makeAccessory(wxTopLevelWindow& mainWindow);
    [[nodiscard]] static bool isListedInTaskbar(const wxTopLevelWindow& window);
};
