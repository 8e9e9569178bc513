#pragma once

#include <cstddef>

#include <wx/app.h>
#include <wx/event.h>
#include <wx/list.h>
#include <wx/thread.h> // for wxCriticalSectionLocker

// Every event waiting on the main loop, whoever posted it and on whichever
// handler: the bus's events on the application object, and the deferred
// calls (a dongle mailbox's wake-up among them) on their own handlers. The
// toolkit keeps these queues to itself; member pointers named through
// classes derived from its own read them.
//
// Main thread only: it destroys the handlers, so none goes while the count
// walks them. A handler's queue lock is taken after the application's list
// of handlers is copied and its lock released, as the toolkit itself
// takes them in the other order when an event is queued.
class AppPendingEvents : private wxAppConsole {
public:
    [[nodiscard]] static std::size_t count()
    {
        wxAppConsole* const app = wxTheApp;
        if (app == nullptr)
            return 0;
        wxEvtHandlerArray handlers;
        {
            wxCriticalSectionLocker lock(app->*&AppPendingEvents::m_handlersWithPendingEventsLocker);
            handlers = app->*&AppPendingEvents::m_handlersWithPendingEvents;
            const wxEvtHandlerArray& delayed = app->*&AppPendingEvents::m_handlersWithPendingDelayedEvents;
            for (wxEvtHandler* const handler : delayed)
                handlers.push_back(handler);
        }
        std::size_t waiting = 0;
        for (wxEvtHandler* const handler : handlers)
            waiting += pendingOn(*handler);
        return waiting;
    }

private:
    static std::size_t pendingOn(wxEvtHandler& handler)
    {
        wxCriticalSectionLocker lock(handler.*&AppPendingEvents::m_pendingEventsLock);
        const wxList* const events = handler.*&AppPendingEvents::m_pendingEvents;
        return events == nullptr ? 0 : events->GetCount();
    }
};
