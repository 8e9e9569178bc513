#pragma once

#include <optional>

#include <wx/cursor.h>
#include <wx/gdicmn.h> // for wxPoint

class wxWindow;

// The mouse pointer over one window, for input that must stay in it: hidden
// behind a blank cursor while it is over the window, and moved back to the
// window's centre by the toolkit's warp.
//
// The system the program was made for detaches the pointer from the mouse
// while it moves it, so the move itself reports no motion. Here the warp
// makes one motion event at the centre, like any move of the pointer;
// isWarpEcho recognises it so that the caller can drop it.
//
// Moving the pointer needs an X11 session: under Wayland the toolkit cannot
// warp it, and the windowed program is started with GDK_BACKEND=x11.
// Main thread only.
class PointerControl {
public:
    explicit PointerControl(wxWindow& window);

    PointerControl(const PointerControl&) = delete;
    PointerControl& operator=(const PointerControl&) = delete;
    PointerControl(PointerControl&&) = delete;
    PointerControl& operator=(PointerControl&&) = delete;

    // The blank cursor over the window; the window's own cursor is kept
    // for show. A second hide changes nothing.
    void hide();
    // Gives the window its own cursor back; nothing when it is not hidden.
    void show();
    [[nodiscard]] bool hidden() const { return hidden_; }

    // Moves the pointer to the window's centre (half its client size,
    // truncated) and returns that point in window coordinates.
    wxPoint centre();

    // Whether the pointer is over the window now, as the display shows it.
    // A window the display does not show yet (the window manager has still
    // to place it) has none: its appearing under the pointer will send it
    // an enter event instead.
    [[nodiscard]] bool isInside() const;

    // Whether a motion event at this position is the one the last warp
    // made: true once, for the first motion at the centre after a warp.
    // Motions queued before the warp arrive first, elsewhere, and pass.
    [[nodiscard]] bool isWarpEcho(const wxPoint& position);

private:
    wxWindow& window_;
    wxCursor ownCursor_;
    bool hidden_ = false;
    std::optional<wxPoint> pendingEcho_;
};
