#pragma once

#include "WxLoopTest.h"

// A test that runs the windowed toolkit's event loop on its own thread
// (the toolkit's main thread) on the virtual display of the test process.
// Windows are mapped, painted and sized, timers fire and work posted from
// other threads is handled while the test pumps:
//
//     ASSERT_TRUE(pumpUntil([&] { return frame->IsShownOnScreen(); }));
//
// Toolkit assertions raised during the test fail it, unless the test takes
// them with takeAssertions(). Windows a test leaves are destroyed at its end.
// The loop is the console tests' one; the windowed application adds idle
// time and the windows.
class GuiLoopTest : public WxLoopTest {
protected:
    void SetUp() override;
    void TearDown() override;
    void setMainLoop(wxEventLoopBase* loop) override;
    void afterPump() override;
};
