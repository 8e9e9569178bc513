#include "LogHandOverPump.h"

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
    sweepTimer_.Stop();
    sweepTimer_.Unbind(wxEVT_TIMER, &LogHandOverPump::handleTick, this);
    idleSource_.Unbind(wxEVT_IDLE, &LogHandOverPump::handleIdle, this);
    LimitedLog::finish();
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
