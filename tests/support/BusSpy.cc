/*
 * Keeps a copy of each bound bus event as it arrives, so that a test can later ask for the order,
 * the number or the payloads of what was posted.
 */
#include "BusSpy.h"

#include <algorithm>

namespace {

// The event's payload as it is, whatever its type: the toolkit's accessor
// wants the type named.
class PayloadAccess : public wxThreadEvent {
public:
    static const wxAny& of(const wxThreadEvent& event)
    {
        // m_payload is protected in its base, so the pointer is formed through this derived class;
        // its type names the base, so it applies to a plain wxThreadEvent.
        constexpr wxAny wxEventAnyPayloadMixin::*member = &PayloadAccess::m_payload;
        return event.*member;
    }
};

} // namespace

BusSpy::BusSpy(std::initializer_list<BusEventId> ids)
{
    for (BusEventId id : ids)
        bindings_.bind(id, &BusSpy::record, this);
}

BusSpy::~BusSpy()
{
    // seen_ is destroyed before bindings_, so record() is unbound while seen_ still exists.
    bindings_.unbindAll();
}

std::vector<BusEventId> BusSpy::ids() const
{
    std::vector<BusEventId> result;
    for (const Seen& event : seen_)
        result.push_back(event.id);
    return result;
}

std::size_t BusSpy::count(BusEventId id) const
{
    return static_cast<std::size_t>(
        std::count_if(seen_.begin(), seen_.end(), [id](const Seen& event) { return event.id == id; }));
}

void BusSpy::record(wxThreadEvent& event)
{
    seen_.push_back({ static_cast<BusEventId>(event.GetId()), PayloadAccess::of(event), event.GetEventObject(),
        event.GetInt(), event.GetString() });
    event.Skip();
}
