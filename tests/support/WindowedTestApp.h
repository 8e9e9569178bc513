#pragma once

#include <wx/app.h>

// The windowed application object of the GUI test processes: bus events
// are queued to it and bus handlers bound on it, windows and the clipboard
// are real. Tests run the event loop by hand, so they make their loop the
// main one for the time of the test.
class WindowedTestApp : public wxApp {
public:
    void setMainLoop(wxEventLoopBase* loop) { m_mainLoop = loop; }

    // The tests pump their loop by hand rather than run it, so a request to
    // end it (the top window deleted) is only noted.
    void ExitMainLoop() override { exitRequested = true; }
    bool exitRequested = false;

    [[nodiscard]] static WindowedTestApp& get();
};
