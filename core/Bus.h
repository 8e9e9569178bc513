#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits> // for std::is_same_v
#include <typeinfo> // for typeid
#include <utility> // for std::move

#include <wx/any.h>
#include <wx/event.h>

#include "BusEventId.h"
#include "BusThrottle.h"
#include "ThrottledThreadEvent.h"

// The event bus: every component that has news or a request for another one
// posts a thread event with a BusEventId and one payload to the application
// object's queue; handlers bound by id on BusHandlers run on the main thread.
//
// Posting is safe from any thread and returns at once. The event carries its
// own copy of the record, so the poster keeps nothing and may reuse or
// destroy its record straight away.
class Bus {
public:
    Bus() = delete;

    // A record travels by value in the event's wxAny.
    template <class Record> static void post(BusEventId id, const Record& record)
    {
        auto* event = new wxThreadEvent(wxEVT_THREAD, id);
        carry(*event, record);
        queue(event);
    }

    // A record from a poster whose events an outside party can multiply
    // (a server's device reports): waits while the throttle's limit of this
    // poster's events wait undispatched, so that they never pile up ahead
    // of everything else. False, posting nothing, once the throttle is
    // closed. Never from the main thread, which is what it waits for.
    // The event keeps the token alive until it is deleted, so a poster that
    // holds it weakly learns whether the event still waits (to coalesce
    // repeats of it).
    template <class Record>
    static bool postThrottled(BusEventId id, const Record& record, const std::shared_ptr<BusThrottle>& throttle,
        std::shared_ptr<const void> token = {})
    {
        if (!throttle->acquire())
            return false;
        auto* event = new ThrottledThreadEvent(id, throttle, std::move(token));
        carry(*event, record);
        queue(event);
        return true;
    }
    // The same for a text, which the event carries as its string.
    static bool postStringThrottled(BusEventId id, const wxString& text, const std::shared_ptr<BusThrottle>& throttle);

    // Ids that carry nothing but themselves.
    static void post(BusEventId id);
    static void postInt(BusEventId id, int value);
    static void postString(BusEventId id, const wxString& text);
    // The object is not owned by the event; it must outlive the dispatch.
    static void postObject(BusEventId id, wxObject* object);

    // Hands a ready event to the application object's queue; the queue owns
    // it from then on. Used by the posts above and by decoders that build an
    // event from outside input. With no application object the event is
    // logged and dropped.
    static void queue(wxThreadEvent* event);

    // The event's record when it carries one of class Record. Anything else
    // (no payload, a record of another class) is logged and gives nothing:
    // the toolkit's own accessor would read the wrong type's bytes, and an
    // event decoded from local-interface text can carry any class under any
    // id.
    template <class Record> [[nodiscard]] static std::optional<Record> payload(const wxThreadEvent& event)
    {
        const wxAny& any = anyOf(event);
        if (!any.CheckType<Record>()) {
            reportPayloadMismatch(event, typeid(Record).name());
            return std::nullopt;
        }
        return any.As<Record>();
    }

    // Instance filters. Handlers of which several instances exist (one per
    // connection, per device) act only on their own events and always pass
    // the event on, so every instance sees it whatever the binding order.

    // BUS_DISCONNECT_CONNECTION carries the connection id as the event int;
    // -1 there, and only there, addresses every connection.
    [[nodiscard]] static bool addressesConnection(const wxThreadEvent& event, std::uint16_t connectionId);

    template <class Record>
    [[nodiscard]] static std::optional<Record> payloadForConnection(
        const wxThreadEvent& event, std::uint16_t connectionId)
    {
        // Every connection's handler sees every connection's events: one
        // that is another's is passed over on the id it carries beside its
        // record, without copying the record (a device report is large,
        // and a server may send many). An event without that id, built
        // other than by a post here, is copied and compared.
        const long carried = event.GetExtraLong();
        if (carried != kNoConnection && carried != carriedConnection(connectionId))
            return std::nullopt;
        auto record = payload<Record>(event);
        if (record && record->connectionId == connectionId)
            return record;
        return std::nullopt;
    }

    template <class Record>
    [[nodiscard]] static std::optional<Record> payloadForDevice(
        const wxThreadEvent& event, std::uint16_t connectionId, std::uint32_t address)
    {
        auto record = payloadForConnection<Record>(event, connectionId);
        if (record && record->address == address)
            return record;
        return std::nullopt;
    }

private:
    // The connection id a posted record names, as its event carries it in
    // the extra long: one above the id, so that 0 says the event carries
    // none.
    static constexpr long kNoConnection = 0;
    static constexpr long carriedConnection(std::uint16_t connectionId) { return long { connectionId } + 1; }

    // Puts the record into the event, and for a record that names a
    // connection, that connection's id beside it.
    template <class Record> static void carry(wxThreadEvent& event, const Record& record)
    {
        event.SetPayload(record);
        if constexpr (requires { requires std::is_same_v<decltype(Record::connectionId), std::uint16_t>; })
            event.SetExtraLong(carriedConnection(record.connectionId));
    }

    static const wxAny& anyOf(const wxThreadEvent& event);
    static void reportPayloadMismatch(const wxThreadEvent& event, const char* expected);
};
