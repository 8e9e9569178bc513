#pragma once

class wxKeyEvent;

// Which modifier key a key event is about, whatever its key code says. The
// toolkit here gives the Super (Windows) keys the key code of Alt; only the
// display's key symbol, the event's raw key code, tells them apart.
class ModifierKey {
public:
    enum class Kind {
        None,
        Control,
        Shift,
        Alt,
        Super,
    };

    ModifierKey() = delete;

    [[nodiscard]] static Kind of(const wxKeyEvent& event);
};
