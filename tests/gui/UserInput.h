#pragma once

#include <wx/string.h>
#include <wx/uiaction.h>

class GuiLoopTest;
class wxCheckBox;
class wxChoice;
class wxTopLevelWindow;
class wxWindow;

// A user's mouse and keyboard on the test display, through the toolkit's
// UI action simulator: the events come from the display server, as a
// person's would.
class UserInput {
public:
    // Waits until the window is on the display (its top-level window
    // mapped), then clicks its middle.
    bool click(GuiLoopTest& test, wxWindow& window);
    // Makes the window's top-level window the active one, so that keys
    // pressed next go to it: once it is on the display, clicks its middle
    // until it is, unless the window manager gave it the focus as it
    // mapped it (a window manager may hold that back from a window a
    // program maps by itself until a user asks for it). Returns once the
    // last click has reached the window, so that nothing it does there
    // comes after the caller's next steps.
    bool clickUntilActive(GuiLoopTest& test, wxWindow& window);
    // Clicks the box's own square (its label may run far to the right)
    // until its tick changes: a window manager may still move a window it
    // has just mapped, so a click that found the box where it was no
    // longer is made again where it is.
    bool toggle(GuiLoopTest& test, wxCheckBox& box);
    // Clicks the close box at the right end of the title bar that the
    // window manager puts above the client area, once it has framed the
    // window; false when no title bar comes.
    bool clickCloseBox(GuiLoopTest& test, wxTopLevelWindow& window);
    // Picks the text in the list with the arrow keys, as a user does: the
    // focus in the list, then one step and its selection event at a time.
    // The list's window must be able to take the keys (the pointer over
    // it).
    bool pick(GuiLoopTest& test, wxChoice& choice, const wxString& text);
    // Presses and releases one key (a character or a WXK_ code) in the
    // window that has the keyboard focus.
    bool press(int key, int modifiers = wxMOD_NONE);

private:
    wxUIActionSimulator simulator_;
};
