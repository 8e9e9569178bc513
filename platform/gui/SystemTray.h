#pragma once

#include <optional>

#include <wx/gdicmn.h> // for wxRect

// The place where the program's menu-bar icon lives. On the system the
// program was made for it is a status item in the menu bar, which is always
// there. On this desktop it is the X system tray (the notification area of
// a panel), which a tray manager program may or may not provide; the
// toolkit's task-bar icon goes there when one runs and waits unseen
// otherwise. These answer what the toolkit does not say: whether a tray is
// there and where the icon sits in it.
//
// Main thread only; both look at the display the toolkit opened.
class SystemTray {
public:
    SystemTray() = delete;

    // Whether a tray manager holds the tray of the display's default screen.
    [[nodiscard]] static bool managerRunning();

    // The screen rectangle of this program's icon while a tray holds it;
    // nothing when the program shows no icon, or no tray has taken it in
    // and given it its size.
    [[nodiscard]] static std::optional<wxRect> embeddedIconRect();
};
