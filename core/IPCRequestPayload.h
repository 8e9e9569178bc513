#pragma once

#include <wx/object.h>
#include <wx/string.h>

class SyncClass;

// One local-interface request. Its thread waits on the shared SyncClass
// until the main thread has answered.
class IPCRequestPayload : public wxObject {
public:
    IPCRequestPayload() = default;

    SyncClass* sync = nullptr;
    wxString request;
};
