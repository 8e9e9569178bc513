#pragma once

#include <wx/app.h>

// The application object of the test processes. Bus events are queued to it
// and bus handlers are bound on it, as on the program's own application.
//
// A worker thread's post wakes the application's main loop; tests run their
// loop by hand, so they make it the main loop for the time of the test.
class TestApp : public wxAppConsole {
public:
    void setMainLoop(wxEventLoopBase* loop) { m_mainLoop = loop; }
};
