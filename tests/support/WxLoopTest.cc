#include "WxLoopTest.h"

#include <atomic>
#include <mutex>
#include <thread>

#include <wx/app.h>
#include <wx/apptrait.h>

#include "ChildProcess.h"
#include "TestApp.h"

namespace {

// Long enough not to spin, short enough that a missed wake-up costs little.
constexpr auto kPumpSlice = std::chrono::milliseconds { 5 };

std::mutex assertionsMutex;
std::vector<std::string> assertions; // guarded by assertionsMutex

// The console and the windowed test processes alike.
wxAppConsole& app()
{
    return *wxAppConsole::GetInstance();
}

} // namespace

void WxLoopTest::recordAssertion(
    const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg)
{
    const std::string text = wxString::Format("%s:%d %s: %s %s", file, line, func, cond, msg).utf8_string();
    std::lock_guard lock(assertionsMutex);
    assertions.push_back(text);
}

void WxLoopTest::SetUp()
{
    {
        std::lock_guard lock(assertionsMutex);
        assertions.clear();
    }
    loop_.reset(app().GetTraits()->CreateEventLoop());
    activator_ = std::make_unique<wxEventLoopActivator>(loop_.get());
    setMainLoop(loop_.get());
}

void WxLoopTest::setMainLoop(wxEventLoopBase* loop)
{
    static_cast<TestApp&>(app()).setMainLoop(loop);
}

void WxLoopTest::TearDown()
{
    // Nothing a test left queued may run in the next one.
    app().ProcessPendingEvents();
    app().DeletePendingEvents();
    setMainLoop(nullptr);
    activator_.reset();
    loop_.reset();

    for (const std::string& text : takeAssertions())
        ADD_FAILURE() << "toolkit assertion: " << text;
}

std::vector<std::string> WxLoopTest::takeAssertions()
{
    wxLog::FlushActive();
    std::lock_guard lock(assertionsMutex);
    return std::exchange(assertions, {});
}

void WxLoopTest::pumpOnce()
{
    app().ProcessPendingEvents();
    // Log records of worker threads wait for the main thread.
    wxLog::FlushActive();
    if (!app().HasPendingEvents())
        loop_->DispatchTimeout(static_cast<unsigned long>(kPumpSlice.count()));
    afterPump();
}

bool WxLoopTest::pumpUntil(const std::function<bool()>& predicate, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        app().ProcessPendingEvents();
        if (predicate())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        pumpOnce();
    }
}

void WxLoopTest::pumpFor(std::chrono::milliseconds duration)
{
    const auto deadline = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < deadline)
        pumpOnce();
    app().ProcessPendingEvents();
}

int WxLoopTest::waitWhilePumping(ChildProcess& child, std::chrono::milliseconds limit)
{
    // The wait blocks, and the loop must run meanwhile, so another thread
    // waits; it ends by the limit, when the child is killed if still there.
    std::atomic<bool> ended { false };
    int status = -1;
    std::thread reaper([&] {
        status = child.wait(limit);
        ended = true;
    });
    pumpUntil([&] { return ended.load(); }, limit + std::chrono::seconds { 5 });
    reaper.join();
    return status;
}
