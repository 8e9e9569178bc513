#include "UserInput.h"

#include <chrono>

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/eventfilter.h>
#include <wx/toplevel.h>
#include <wx/window.h>

#include "GuiLoopTest.h"
#include "ToolkitXWindow.h"
#include "WindowedTestApp.h"

namespace {

// Counts the left mouse button coming up in the windows of one top-level
// window, as the toolkit hands the events out.
class LeftButtonUps : public wxEventFilter {
public:
    explicit LeftButtonUps(wxWindow& topLevel)
        : topLevel_(topLevel)
    {
        wxEvtHandler::AddFilter(this);
    }
    ~LeftButtonUps() override { wxEvtHandler::RemoveFilter(this); }

    LeftButtonUps(const LeftButtonUps&) = delete;
    LeftButtonUps& operator=(const LeftButtonUps&) = delete;
    LeftButtonUps(LeftButtonUps&&) = delete;
    LeftButtonUps& operator=(LeftButtonUps&&) = delete;

    int FilterEvent(wxEvent& event) override
    {
        if (event.GetEventType() == wxEVT_LEFT_UP) {
            auto* window = wxDynamicCast(event.GetEventObject(), wxWindow);
            if (window && wxGetTopLevelParent(window) == &topLevel_)
                ++count_;
        }
        return Event_Skip;
    }

    [[nodiscard]] int count() const { return count_; }

private:
    wxWindow& topLevel_;
    int count_ = 0;
};

} // namespace

bool UserInput::click(GuiLoopTest& test, wxWindow& window)
{
    // The toolkit calls a window shown once it has asked for it; a window
    // manager maps it later, once it has framed and placed it. A click
    // before that lands on whatever is there, often the bare desktop,
    // which a window manager takes as a request to focus nothing, and
    // carries out when it gets to it: after it has focused the window.
    wxWindow& top = *wxGetTopLevelParent(&window);
    if (!test.pumpUntil([&] { return window.IsShownOnScreen() && ToolkitXWindow::isViewable(top); }))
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
    // Active for the toolkit once it has read the focus coming in; by then
    // the window manager may already have sent the focus on, and the news
    // of that waits in the queue while keys go elsewhere. The X server
    // says where keys go now.
    const auto keysGoThere = [&] {
        return top.IsActive() && ToolkitXWindow::hasInputFocus(top);
    };
    if (!test.pumpUntil([&] { return window.IsShownOnScreen() && ToolkitXWindow::isViewable(top); }))
        return false;
    // A window manager may give a window the focus as it maps it; only a
    // window that did not get it is clicked.
    if (test.pumpUntil(keysGoThere, kAnswer))
        return true;
    LeftButtonUps ups(top);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const int before = ups.count();
        if (!click(test, window))
            return false;
        // A window manager holds a click on a window until it has handled
        // it (focused the window), and only then passes it on: a click
        // still on its way would land in the window among the steps that
        // follow, or after another try. Each waits for the last to arrive.
        if (!test.pumpUntil([&] { return ups.count() > before; }))
            return false;
        if (test.pumpUntil(keysGoThere, kAnswer))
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
