/*
 * Common ground for the services that find servers. Control events arrive through the bus and
 * become calls of start(), stop() or refresh(), which the derived class implements; a transport
 * travels the other way, posted to the bus with its text and the service that found it. The base
 * and its derived classes register handlers in one shared set of bindings.
 */
#include "LookupService.h"

#include "Bus.h"
#include "LookupStateChangePayload.h"
#include "LookupStateControlEvent.h"
#include "Transport.h"

LookupService::LookupService(Application* owner, const wxString& name, const wxString& description)
    : owner_(owner)
    , name_(name)
    , description_(description)
{
    bindings_.bind(BUS_LOOKUP_STATE_CONTROL, &LookupService::handleLookupStateControl, this);
}

LookupService::~LookupService() = default;

// Derived classes bind through the same bindings_, so this drops their handlers too.
void LookupService::unbindHandlers()
{
    bindings_.unbindAll();
}

void LookupService::postLookupStateChange(std::unique_ptr<Transport> transport, const wxString& text)
{
    LookupStateChangePayload payload;
    payload.transport = std::move(transport);
    payload.lookupService = this;
    payload.text = text;
    Bus::post(BUS_LOOKUP_STATE_CHANGE, payload);
}

void LookupService::handleLookupStateControl(wxThreadEvent& event)
{
    // Every service sees the event: the empty name addresses them all.
    event.Skip();
    const auto control = Bus::payload<LookupStateControlEvent>(event);
    if (!control || !(control->serviceName.empty() || control->serviceName == name_))
        return;
    switch (control->action) {
    case kStart:
        start();
        break;
    case kStop:
        stop();
        break;
    case kRefresh:
        refresh();
        break;
    default:
        break;
    }
}
