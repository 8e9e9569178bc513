#include "LogHandOverPump.h"

#include <limits>

#include "LimitedLog.h"

LogHandOverPump::LogHandOverPump(wxEvtHandler& idleSource)
    : idleSource_(idleSource)
{
    wxASSERT(wxIsMainThread());
    idleSource_.Bind(wxEVT_IDLE, &LogHandOverPump::handleIdle, this);
    sweepTimer_.Bind(wxEVT_TIMER, &LogHandOverPump::handleTick, this);
    sweepTimer_.Start(static_cast<int>(std::chrono::milliseconds { kSweepInterval }.count()));
    LimitedLog::setHandingOver(true);
}

LogHandOverPump::~LogHandOverPump()
{
    wxASSERT(wxIsMainThread());
    LimitedLog::setHandingOver(false);
    sweepTimer_.Stop();
    sweepTimer_.Unbind(wxEVT_TIMER, &LogHandOverPump::handleTick, this);
    idleSource_.Unbind(wxEVT_IDLE, &LogHandOverPump::handleIdle, this);
    // What waits is bounded; it goes to the target before the target goes.
    static_cast<void>(LimitedLog::pump(std::numeric_limits<std::size_t>::max()));
    LimitedLog::sweep();
}

void LogHandOverPump::handleIdle(wxIdleEvent& event)
{
    event.Skip();
    if (LimitedLog::pump(kLinesPerTurn))
        event.RequestMore();
}

void LogHandOverPump::handleTick(wxTimerEvent&)
{
    static_cast<void>(LimitedLog::pump(kLinesPerTurn));
    LimitedLog::sweep();
}
