#include "GuiLoopTest.h"

#include <mutex>

#include <wx/apptrait.h>
#include <wx/log.h>
#include <wx/toplevel.h>

#include "WindowedTestApp.h"

namespace {

// Long enough not to spin, short enough that a missed wake-up costs little.
constexpr auto kPumpSlice = std::chrono::milliseconds { 5 };

std::mutex assertionsMutex;
std::vector<std::string> assertions; // guarded by assertionsMutex

} // namespace

void GuiLoopTest::recordAssertion(
    const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg)
{
    const std::string text = wxString::Format("%s:%d %s: %s %s", file, line, func, cond, msg).utf8_string();
    std::lock_guard lock(assertionsMutex);
    assertions.push_back(text);
}

void GuiLoopTest::SetUp()
{
    {
        std::lock_guard lock(assertionsMutex);
        assertions.clear();
    }
    WindowedTestApp& app = WindowedTestApp::get();
    loop_.reset(app.GetTraits()->CreateEventLoop());
    activator_ = std::make_unique<wxEventLoopActivator>(loop_.get());
    app.setMainLoop(loop_.get());
    app.exitRequested = false;
}

void GuiLoopTest::TearDown()
{
    WindowedTestApp& app = WindowedTestApp::get();
    // Windows the test left behind go now, and with them their bindings.
    const std::vector<wxWindow*> left(wxTopLevelWindows.begin(), wxTopLevelWindows.end());
    for (wxWindow* window : left)
        window->Destroy();
    app.ProcessPendingEvents();
    app.ProcessIdle();
    app.DeletePendingEvents();
    app.setMainLoop(nullptr);
    activator_.reset();
    loop_.reset();

    for (const std::string& text : takeAssertions())
        ADD_FAILURE() << "toolkit assertion: " << text;
}

std::vector<std::string> GuiLoopTest::takeAssertions()
{
    wxLog::FlushActive();
    std::lock_guard lock(assertionsMutex);
    return std::exchange(assertions, {});
}

void GuiLoopTest::pumpOnce()
{
    WindowedTestApp& app = WindowedTestApp::get();
    app.ProcessPendingEvents();
    wxLog::FlushActive();
    if (!app.HasPendingEvents())
        loop_->DispatchTimeout(static_cast<unsigned long>(kPumpSlice.count()));
    // Idle time deletes destroyed windows and lays out sized ones, as the
    // running program's loop does between events.
    app.ProcessIdle();
}

bool GuiLoopTest::pumpUntil(const std::function<bool()>& predicate, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        WindowedTestApp::get().ProcessPendingEvents();
        if (predicate())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        pumpOnce();
    }
}

void GuiLoopTest::pumpFor(std::chrono::milliseconds duration)
{
    const auto deadline = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < deadline)
        pumpOnce();
    WindowedTestApp::get().ProcessPendingEvents();
}
