#pragma once

#include <wx/object.h>
#include <wx/string.h>

class Transport;
class LookupService;

// A lookup service has a new server transport. The receiver takes the
// transport over; the service is borrowed.
class LookupStateChangePayload : public wxObject {
public:
    LookupStateChangePayload() = default;

    Transport* transport = nullptr;
    LookupService* lookupService = nullptr;
    wxString text; // the lookup's text for the server
};
