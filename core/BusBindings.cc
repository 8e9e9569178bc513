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
    const wxAppConsole* app = wxAppConsole::GetInstance();
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
        // An application object that is already gone took its bindings with
        // it; unbinding there would touch freed memory.
        if (it->app == app)
            it->unbind();
    }
    bindings_.clear();
}

void BusBindings::reportNoApplication(BusEventId id)
{
    const char* name = busEventIdName(id);
    QV_LOG_WARNING("Cannot bind bus event %s (%d): no application object exists", name ? name : "?", int(id));
}
