#pragma once

#include <chrono>
#include <cstddef>

#include <wx/event.h>
#include <wx/timer.h>

// Runs on the main thread for as long as the application has its log
// target: at idle time it hands the lines other threads left in the
// process's LogHandOver to the target, a slice at a time so that requests
// and signals are served in between, and once a second it writes the rate
// limiter's due summaries. While it exists, LimitedLog hands lines over
// through the bound; its destruction writes what still waits and every
// count, the current second's included.
class LogHandOverPump : public wxEvtHandler {
public:
    // Lines handed to the target per idle turn: the file target syncs each
    // one, so a slice stays well below the time an answer may take.
    static constexpr std::size_t kLinesPerTurn = 50;
    static constexpr auto kSweepInterval = std::chrono::seconds { 1 };

    // idleSource: the object whose idle events drive the pump (the
    // application object).
    explicit LogHandOverPump(wxEvtHandler& idleSource);
    ~LogHandOverPump() override;

    LogHandOverPump(const LogHandOverPump&) = delete;
    LogHandOverPump& operator=(const LogHandOverPump&) = delete;
    LogHandOverPump(LogHandOverPump&&) = delete;
    LogHandOverPump& operator=(LogHandOverPump&&) = delete;

private:
    void handleIdle(wxIdleEvent& event);
    void handleTick(wxTimerEvent& event);

    wxEvtHandler& idleSource_;
    wxTimer sweepTimer_;
};
