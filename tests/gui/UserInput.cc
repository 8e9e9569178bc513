#include "UserInput.h"

#include <wx/window.h>

#include "GuiLoopTest.h"

bool UserInput::click(GuiLoopTest& test, wxWindow& window)
{
    if (!test.pumpUntil([&] { return window.IsShownOnScreen(); }))
        return false;
    const wxRect rect = window.GetScreenRect();
    return simulator_.MouseMove(rect.GetLeft() + rect.GetWidth() / 2, rect.GetTop() + rect.GetHeight() / 2)
        && simulator_.MouseClick();
}

bool UserInput::press(int key, int modifiers)
{
    return simulator_.Char(key, modifiers);
}
