/*
 * Four handlers, bound to bus ids in the constructor, append what arrives to public vectors, and
 * the queries scan the connection events by connection id. The handlers only append, so an event
 * from early in a test still counts in a later query. Each handler calls Skip(), which lets the
 * event travel on to further handlers after it has been noted.
 */
#include "BusRecorder.h"

#include "Bus.h"

BusRecorder::BusRecorder()
{
    bindings_.bind(BUS_CONNECTION_EVENT, &BusRecorder::handleConnectionEvent, this);
    bindings_.bind(BUS_CONNECTION_LATENCY, &BusRecorder::handleLatency, this);
    bindings_.bind(BUS_DISCONNECT_CONNECTION, &BusRecorder::handleDisconnect, this);
    bindings_.bind(BUS_BIND_PROTOCOL_HANDLER, &BusRecorder::handleBindRequest, this);
}

std::vector<std::int32_t> BusRecorder::states(std::uint16_t connectionId) const
{
    std::vector<std::int32_t> found;
    for (const ConnectionEvent& event : connectionEvents) {
        if (event.connectionId == connectionId)
            found.push_back(event.state);
    }
    return found;
}

// Searches from the back: after events with states 4, 1 and 3 for one id, the record with state 3
// is returned.
ConnectionEvent BusRecorder::last(std::uint16_t connectionId) const
{
    for (auto it = connectionEvents.rbegin(); it != connectionEvents.rend(); ++it) {
        if (it->connectionId == connectionId)
            return *it;
    }
    return {};
}

// The closed state has to be the latest one. An id without events is not closed, and testing for
// that first keeps back() off an empty vector.
bool BusRecorder::closed(std::uint16_t connectionId) const
{
    const auto found = states(connectionId);
    return !found.empty() && found.back() == ConnectionEvent::kStateClosed;
}

void BusRecorder::handleConnectionEvent(wxThreadEvent& event)
{
    // When payload() yields nothing, no record is added, but the event is still passed on.
    if (auto record = Bus::payload<ConnectionEvent>(event))
        connectionEvents.push_back(*record);
    event.Skip();
}

void BusRecorder::handleLatency(wxThreadEvent& event)
{
    if (auto record = Bus::payload<ConnectionLatencyStatisticPayload>(event))
        latencies.push_back(*record);
    event.Skip();
}

void BusRecorder::handleDisconnect(wxThreadEvent& event)
{
    disconnects.push_back(event.GetInt());
    event.Skip();
}

void BusRecorder::handleBindRequest(wxThreadEvent& event)
{
    bindRequests.push_back(event.GetInt());
    event.Skip();
}
