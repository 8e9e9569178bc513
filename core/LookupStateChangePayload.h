#pragma once

#include <memory>

#include <wx/object.h>
#include <wx/string.h>

class Transport;
class LookupService;

// A lookup service has a new server transport. The receiver that takes it
// keeps a copy of the pointer; one that no handler takes is closed and freed
// with the last copy of its event. The service is borrowed.
class LookupStateChangePayload : public wxObject {
public:
    LookupStateChangePayload() = default;

    std::shared_ptr<Transport> transport;
    LookupService* lookupService = nullptr;
    wxString text; // the lookup's text for the server
};
