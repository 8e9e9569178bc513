#pragma once

#include <wx/object.h>
#include <wx/string.h>

// A server's reverse clients.
class ListReverseClientsAckPayload : public wxObject {
public:
    ListReverseClientsAckPayload() = default;

    wxString serverSerial;
    wxString list; // entries separated by ","
};
