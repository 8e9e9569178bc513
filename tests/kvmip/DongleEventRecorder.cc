/*
 * Every bound id leads to record(), which flattens the payload into one Seen, whatever its type,
 * and appends it to a list that only grows; the queries read that list.
 */
#include "DongleEventRecorder.h"

#include <ostream>

#include "AddressConnIdStringPayload.h"
#include "Bus.h"
#include "KVMIPDongleRequestPayload.h"
#include "KVMIPDongleStatePayload.h"

DongleEventRecorder::DongleEventRecorder(std::initializer_list<BusEventId> ids)
{
    for (const BusEventId id : ids)
        bindings_.bind(id, &DongleEventRecorder::record, this);
}

DongleEventRecorder::~DongleEventRecorder() = default;

std::vector<DongleEventRecorder::Seen> DongleEventRecorder::seen(BusEventId id) const
{
    std::vector<Seen> found;
    for (const Seen& event : seen_) {
        if (event.id == id)
            found.push_back(event);
    }
    return found;
}

void DongleEventRecorder::record(wxThreadEvent& event)
{
    // Without this wx would end the event here, and handlers bound earlier would not get it.
    event.Skip();
    // The id alone, the rest zero: an event that yields no payload below is still recorded, as
    // {id, 0, 0, 0}.
    Seen seen { static_cast<BusEventId>(event.GetId()) };
    switch (seen.id) {
    case BUS_DONGLE_STATE:
    case BUS_DONGLE_STATE_REPLY:
        if (const auto state = Bus::payload<KVMIPDongleStatePayload>(event))
            seen = { seen.id, state->connectionId, state->address, state->state };
        break;
    case BUS_DONGLE_UPDATE_FIRMWARE:
        // The payload's string is not kept, so the value is 0.
        if (const auto request = Bus::payload<AddressConnIdStringPayload>(event))
            seen = { seen.id, request->connectionId, request->address, 0 };
        break;
    // Any other id is read as carrying a request payload.
    default:
        if (const auto request = Bus::payload<KVMIPDongleRequestPayload>(event))
            seen = { seen.id, request->connectionId, request->address, request->value };
        break;
    }
    seen_.push_back(seen);
}

void PrintTo(const DongleEventRecorder::Seen& seen, std::ostream* out)
{
    *out << "{id " << static_cast<int>(seen.id) << ", connection " << seen.connectionId << ", address "
         << seen.address << ", value " << seen.value << "}";
}
