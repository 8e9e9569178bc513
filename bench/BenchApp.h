#pragma once

#include <wx/app.h>
#include <wx/evtloop.h>

// The application object of the benchmarks: bus events are queued to it and
// handled on the thread that pumps its loop.
class BenchApp : public wxAppConsole
{
public:
    // A worker's post wakes the main loop, so the benchmark's loop is made
    // the main loop while it runs.
    void setMainLoop(wxEventLoopBase* loop) { m_mainLoop = loop; }

    // The benchmark program's one application object.
    static BenchApp& instance() { return *static_cast<BenchApp*>(wxAppConsole::GetInstance()); }
};
