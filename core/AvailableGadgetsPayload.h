#pragma once

#include <cstdint>
#include <vector>

#include <wx/object.h>

#include "GadgetRecord.h"

// The other clients of a server to which a device can be sent. Copies own
// their entries.
class AvailableGadgetsPayload : public wxObject {
public:
    AvailableGadgetsPayload() = default;

    [[nodiscard]] std::int32_t count() const { return static_cast<std::int32_t>(gadgets.size()); }

    std::uint16_t connectionId = 0;
    std::uint32_t address = 0;
    std::vector<GadgetRecord> gadgets;
};
