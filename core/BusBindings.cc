#include "BusBindings.h"

#include <wx/log.h>

#include "LogFront.h"

BusBindings::~BusBindings()
{
    unbindAll();
}

void BusBindings::unbindAll()
{
    wxASSERT(wxIsMainThread());
    // The handlers outlive every application object, so this holds also
    // after the application object has gone.
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it)
        (*it)();
    bindings_.clear();
}

void BusBindings::reportNoApplication(BusEventId id)
{
    const char* name = busEventIdName(id);
    QV_LOG_WARNING("Cannot bind bus event %s (%d): no application object exists", name ? name : "?", int(id));
}
