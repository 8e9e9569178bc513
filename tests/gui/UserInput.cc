#include "UserInput.h"

#include <chrono>

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/toplevel.h>
#include <wx/window.h>

#include "GuiLoopTest.h"
#include "WindowedTestApp.h"

bool UserInput::click(GuiLoopTest& test, wxWindow& window)
{
    if (!test.pumpUntil([&] { return window.IsShownOnScreen(); }))
        return false;
    const wxRect rect = window.GetScreenRect();
    return simulator_.MouseMove(rect.GetLeft() + rect.GetWidth() / 2, rect.GetTop() + rect.GetHeight() / 2)
        && simulator_.MouseClick();
}

bool UserInput::clickUntilActive(GuiLoopTest& test, wxWindow& window)
{
    constexpr int kAttempts = 10;
    constexpr auto kAnswer = std::chrono::seconds { 1 };
    auto& top = *static_cast<wxTopLevelWindow*>(wxGetTopLevelParent(&window));
    // Where the window is becomes known once the window manager has framed
    // it: its client area then lies inside the decorations.
    if (!test.pumpUntil([&] {
            return window.IsShownOnScreen() && top.ClientToScreen(wxPoint(0, 0)) != top.GetScreenPosition();
        }))
        return false;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (!click(test, window))
            return false;
        if (test.pumpUntil([&] { return top.IsActive(); }, kAnswer))
            return true;
    }
    return false;
}

bool UserInput::press(int key, int modifiers)
{
    return simulator_.Char(key, modifiers);
}

bool UserInput::toggle(GuiLoopTest& test, wxCheckBox& box)
{
    constexpr int kTries = 5;
    constexpr auto kAnswer = std::chrono::seconds { 2 };
    const bool before = box.GetValue();
    for (int attempt = 0; attempt < kTries && box.GetValue() == before; ++attempt) {
        const wxRect rect = box.GetScreenRect();
        simulator_.MouseMove(rect.GetLeft() + rect.GetHeight() / 2, rect.GetTop() + rect.GetHeight() / 2);
        WindowedTestApp::get().Yield();
        simulator_.MouseClick();
        test.pumpUntil([&] { return box.GetValue() != before; }, kAnswer);
    }
    return box.GetValue() != before;
}

bool UserInput::clickCloseBox(GuiLoopTest& test, wxTopLevelWindow& window)
{
    if (!test.pumpUntil([&] {
            return window.IsShownOnScreen() && window.ClientToScreen(wxPoint(0, 0)).y > window.GetScreenRect().y;
        }))
        return false;
    const wxRect outer = window.GetScreenRect();
    const wxPoint client = window.ClientToScreen(wxPoint(0, 0));
    const int clientRight = client.x + window.GetClientSize().GetWidth();
    simulator_.MouseMove(clientRight - 10, outer.y + (client.y - outer.y) / 2);
    WindowedTestApp::get().Yield();
    return simulator_.MouseClick();
}

bool UserInput::pick(GuiLoopTest& test, wxChoice& choice, const wxString& text)
{
    choice.SetFocus();
    if (!test.pumpUntil([&] { return wxWindow::FindFocus() == &choice; }))
        return false;
    const int target = choice.FindString(text, true);
    if (target == wxNOT_FOUND)
        return false;
    while (choice.GetSelection() != target) {
        const int before = choice.GetSelection();
        if (!press(target > before ? WXK_DOWN : WXK_UP))
            return false;
        if (!test.pumpUntil([&] { return choice.GetSelection() != before; }))
            return false;
    }
    return true;
}
