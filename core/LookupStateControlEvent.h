#pragma once

#include <cstdint>

#include <wx/object.h>
#include <wx/string.h>

// Starts, stops or refreshes lookup services.
class LookupStateControlEvent : public wxObject {
public:
    LookupStateControlEvent() = default;

    wxString serviceName; // empty: every service
    std::int32_t action = 0; // 0 start, 1 stop, 2 refresh
};
