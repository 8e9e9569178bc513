#include "ShutdownEventFilter.h"

#include <wx/event.h>

#include "BusEventId.h"
#include "ThrottledThreadEvent.h"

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
    // The cheap tests first: this runs for every event of the process.
    if (!closed() || event.GetEventType() != wxEVT_THREAD)
        return Event_Skip;
    if (event.GetId() == BUS_DEVICE_EVENT)
        return Event_Ignore;
    // The toolkit hands the filter the event that was queued, not a copy.
    const auto* throttled = dynamic_cast<const ThrottledThreadEvent*>(&event);
    return throttled != nullptr && throttled->droppedAtExit() ? Event_Ignore : Event_Skip;
}
