#pragma once

#include <cstddef> // for std::size_t
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <vector>

#include <wx/event.h>

#include "BusBindings.h"
#include "BusEventId.h"

// Records the dongle events and requests that pass on the bus under the
// given ids, in order, and passes each on. Bound before the dongles, it
// runs after them, so it sees only what they passed on; bound after them,
// it sees everything first. Main thread only.
class DongleEventRecorder : public wxEvtHandler {
public:
    struct Seen {
        BusEventId id;
        std::uint16_t connectionId = 0;
        std::uint32_t address = 0;
        // The state of a state event, the value of a request.
        std::int32_t value = 0;

        bool operator==(const Seen&) const = default;
    };

    explicit DongleEventRecorder(std::initializer_list<BusEventId> ids);
    ~DongleEventRecorder() override;

    DongleEventRecorder(const DongleEventRecorder&) = delete;
    DongleEventRecorder& operator=(const DongleEventRecorder&) = delete;

    [[nodiscard]] const std::vector<Seen>& seen() const { return seen_; }
    [[nodiscard]] std::vector<Seen> seen(BusEventId id) const;
    [[nodiscard]] std::size_t count(BusEventId id) const { return seen(id).size(); }

private:
    void record(wxThreadEvent& event);

    BusBindings bindings_;
    std::vector<Seen> seen_;
};

// For failure messages.
void PrintTo(const DongleEventRecorder::Seen& seen, std::ostream* out);
