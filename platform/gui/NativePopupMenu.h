#pragma once

class wxMenu;

// The toolkit's pop-up menus are the desktop's own menus, and the toolkit
// waits in a loop of its own until the desktop hides one: nothing in the
// toolkit ends that loop but the user.
class NativePopupMenu {
public:
    NativePopupMenu() = delete;

    // Hides the menu as a click beside it does, so the loop that waits for
    // it returns with no item chosen; nothing happens to a menu that is
    // not shown.
    static void dismiss(wxMenu& menu);
};
