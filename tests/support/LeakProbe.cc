// A windowed test program whose cases leak a block of their own on purpose,
// from handlers that the GLib main loop runs, as the program's timers and
// deferred calls run; run by the leak suppressions' own tests, never by
// the test run itself. Its end shows what the leak check reports under the
// suppressions that every windowed test program links.

#include <cstddef>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/timer.h>

#include "GuiLoopTest.h"

// GLib's main loop, which the toolkit runs, declared as GLib declares it.
extern "C" {
using GSourceFunc = int (*)(void* data);
unsigned g_idle_add(GSourceFunc function, void* data);
}

namespace {

// A size no allocation of the toolkit has, so the report names this block.
constexpr std::size_t kLeakedBytes = 3217;

// The block's last holder: a store the compiler must make, dropped at once.
void* volatile lastHolder = nullptr;

void leakABlock()
{
    lastHolder = ::operator new(kLeakedBytes);
    lastHolder = nullptr;
}

class LeakProbe : public GuiLoopTest { };

// Called by the GLib main loop itself, with no frame of the toolkit's own
// dispatch between: the next frame up the stack is GLib's.
int leakFromTheLoop(void* ran)
{
    leakABlock();
    *static_cast<bool*>(ran) = true;
    return 0; // once
}

TEST_F(LeakProbe, leaksInAGLibSourceCallback)
{
    bool ran = false;
    g_idle_add(&leakFromTheLoop, &ran);
    ASSERT_TRUE(pumpUntil([&] { return ran; }));
}

TEST_F(LeakProbe, leaksInATimerHandler)
{
    bool fired = false;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        leakABlock();
        fired = true;
    });
    timer.StartOnce(1);
    ASSERT_TRUE(pumpUntil([&] { return fired; }));
}

TEST_F(LeakProbe, leaksInADeferredCall)
{
    // The toolkit's own loop runs the call from its idle time, as in the
    // running program, rather than the harness's pump.
    wxGUIEventLoop loop;
    wxTheApp->CallAfter([&] {
        leakABlock();
        loop.ScheduleExit();
    });
    loop.Run();
}

TEST_F(LeakProbe, showsAWindowAndLeaksNothing)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, "probe");
    new wxButton(frame, wxID_ANY, "Button");
    frame->Show();
    ASSERT_TRUE(pumpUntil([&] { return frame->IsShownOnScreen(); }));
    frame->Destroy();
}

} // namespace
