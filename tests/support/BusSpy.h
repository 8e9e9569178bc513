#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <vector>

#include <wx/any.h>
#include <wx/event.h>
#include <wx/string.h>

#include "Bus.h"
#include "BusBindings.h"
#include "BusEventId.h"

// Records what is posted on the bus under the given ids, in order, and
// passes every event on, so the handlers bound before it still run. Bound
// last, it sees each event first. Main thread only.
class BusSpy : public wxEvtHandler {
public:
    struct Seen {
        BusEventId id;
        wxAny payload;
        wxObject* object; // the event object, not owned
        long integer;
        wxString text;
    };

    BusSpy(std::initializer_list<BusEventId> ids);
    ~BusSpy() override;

    BusSpy(const BusSpy&) = delete;
    BusSpy& operator=(const BusSpy&) = delete;
    BusSpy(BusSpy&&) = delete;
    BusSpy& operator=(BusSpy&&) = delete;

    [[nodiscard]] const std::vector<Seen>& seen() const { return seen_; }
    [[nodiscard]] std::vector<BusEventId> ids() const;
    [[nodiscard]] std::size_t count(BusEventId id) const;
    void clear() { seen_.clear(); }

    // The payload of the n-th event of that id, when it carries a Record.
    template <class Record> [[nodiscard]] std::optional<Record> payload(BusEventId id, std::size_t n = 0) const
    {
        for (const Seen& event : seen_) {
            if (event.id != id)
                continue;
            if (n-- > 0)
                continue;
            if (!event.payload.CheckType<Record>())
                return std::nullopt;
            return event.payload.As<Record>();
        }
        return std::nullopt;
    }

private:
    void record(wxThreadEvent& event);

    BusBindings bindings_;
    std::vector<Seen> seen_;
};
