#pragma once

#include <cstdint>

#include <wx/object.h>
#include <wx/string.h>

// A request to one dongle.
class KVMIPDongleRequestPayload : public wxObject {
public:
    KVMIPDongleRequestPayload() = default;

    std::uint16_t connectionId = 0;
    std::uint32_t address = 0;
    std::int32_t value = 0; // the baud rate of a baud request; 0 elsewhere
    wxString text; // empty except in platform requests
};
