#include "DeferredBusHandler.h"

#include <utility> // for std::move

#include <wx/app.h>
#include <wx/thread.h> // for wxIsMainThread

DeferredBusHandler::DeferredBusHandler(std::function<void(wxThreadEvent&)> handler)
    : handler_(std::move(handler))
{
}

void DeferredBusHandler::onDispatch(wxThreadEvent& event)
{
    wxAppConsole* app = wxAppConsole::GetInstance();
    if (!app || cancelled_)
        return;
    // The toolkit deletes the posted event after this dispatch; the copy
    // carries its own record and text.
    std::shared_ptr<wxThreadEvent> copy(static_cast<wxThreadEvent*>(event.Clone()));
    app->CallAfter([self = shared_from_this(), copy] {
        if (!self->cancelled_)
            self->handler_(*copy);
    });
}

void DeferredBusHandler::cancel()
{
    wxASSERT(wxIsMainThread());
    cancelled_ = true;
}
