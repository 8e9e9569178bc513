#include "ShutdownEventFilter.h"

#include <wx/event.h>

#include "BusEventId.h"

ShutdownEventFilter::ShutdownEventFilter()
{
    wxEvtHandler::AddFilter(this);
}

ShutdownEventFilter::~ShutdownEventFilter()
{
    wxEvtHandler::RemoveFilter(this);
}

int ShutdownEventFilter::FilterEvent(wxEvent& event)
{
    // The cheap test first: this runs for every event of the process.
    if (closed() && event.GetId() == BUS_DEVICE_EVENT && event.GetEventType() == wxEVT_THREAD)
        return Event_Ignore;
    return Event_Skip;
}
