#include "Bus.h"

#include <wx/app.h>
#include <wx/log.h>

#include "LimitedLog.h"
#include "LogFront.h"

namespace {

// The payload of a thread event is a protected member of the toolkit's
// mixin, with no public type check. A pointer to member formed through a
// derived class is the sanctioned way to read it without touching the
// event's real type.
class PayloadAccess : public wxThreadEvent {
public:
    static const wxAny& of(const wxThreadEvent& event)
    {
        constexpr wxAny wxEventAnyPayloadMixin::*member = &PayloadAccess::m_payload;
        return event.*member;
    }
};

wxString describeId(int id)
{
    const char* name = busEventIdName(id);
    return name ? wxString::Format("%s (%d)", name, id) : wxString::Format("unknown id %d", id);
}

} // namespace

void Bus::post(BusEventId id)
{
    queue(new wxThreadEvent(wxEVT_THREAD, id));
}

void Bus::postInt(BusEventId id, int value)
{
    auto* event = new wxThreadEvent(wxEVT_THREAD, id);
    event->SetInt(value);
    queue(event);
}

void Bus::postString(BusEventId id, const wxString& text)
{
    auto* event = new wxThreadEvent(wxEVT_THREAD, id);
    // A deep copy: the poster's string may be changed on its own thread
    // while the main thread reads this one.
    event->SetString(text.Clone());
    queue(event);
}

bool Bus::postStringThrottled(BusEventId id, const wxString& text, const std::shared_ptr<BusThrottle>& throttle)
{
    if (!throttle->acquire())
        return false;
    auto* event = new ThrottledThreadEvent(id, throttle);
    event->SetString(text.Clone()); // a deep copy, as above
    queue(event);
    return true;
}

void Bus::postObject(BusEventId id, wxObject* object)
{
    auto* event = new wxThreadEvent(wxEVT_THREAD, id);
    event->SetEventObject(object);
    queue(event);
}

void Bus::queue(wxThreadEvent* event)
{
    wxAppConsole* app = wxAppConsole::GetInstance();
    if (!app) {
        QV_LOG_WARNING(
            "Bus event %s posted while no application object exists; dropped", describeId(event->GetId()));
        delete event;
        return;
    }
    wxQueueEvent(app, event);
}

bool Bus::addressesConnection(const wxThreadEvent& event, std::uint16_t connectionId)
{
    return event.GetInt() == -1 || event.GetInt() == connectionId;
}

const wxAny& Bus::anyOf(const wxThreadEvent& event)
{
    return PayloadAccess::of(event);
}

void Bus::reportPayloadMismatch(const wxThreadEvent& event, const char* expected)
{
    // An event decoded from local-interface text can carry any record.
    QV_LOG_LIMITED_WARNING("bus payloads", "Bus event %s does not carry the expected payload (%s); ignored",
        describeId(event.GetId()), expected);
}
