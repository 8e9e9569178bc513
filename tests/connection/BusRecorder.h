#pragma once

#include <cstdint>
#include <vector>

#include <wx/event.h>

#include "BusBindings.h"
#include "ConnectionEvent.h"
#include "ConnectionLatencyStatisticPayload.h"

// Records what reaches the end of the bus for the ids a connection posts or
// serves. Made before the connections of a test, so that its handlers,
// bound first, run last and see only what the connections pass on. Main
// thread only, like every bus handler.
class BusRecorder : public wxEvtHandler {
public:
    BusRecorder();

    BusRecorder(const BusRecorder&) = delete;
    BusRecorder& operator=(const BusRecorder&) = delete;
    BusRecorder(BusRecorder&&) = delete;
    BusRecorder& operator=(BusRecorder&&) = delete;

    // The states of one connection's events, in order.
    [[nodiscard]] std::vector<std::int32_t> states(std::uint16_t connectionId) const;
    // That connection's latest event; a default record when there is none.
    [[nodiscard]] ConnectionEvent last(std::uint16_t connectionId) const;
    [[nodiscard]] bool closed(std::uint16_t connectionId) const;

    std::vector<ConnectionEvent> connectionEvents;
    std::vector<ConnectionLatencyStatisticPayload> latencies;
    std::vector<int> disconnects; // BUS_DISCONNECT_CONNECTION event ints
    std::vector<int> bindRequests; // BUS_BIND_PROTOCOL_HANDLER ints passed on

private:
    void handleConnectionEvent(wxThreadEvent& event);
    void handleLatency(wxThreadEvent& event);
    void handleDisconnect(wxThreadEvent& event);
    void handleBindRequest(wxThreadEvent& event);

    BusBindings bindings_;
};
