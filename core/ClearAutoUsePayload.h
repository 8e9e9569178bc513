#pragma once

#include <wx/object.h>
#include <wx/string.h>

// Deletes auto-use rules; "*" deletes every rule.
class ClearAutoUsePayload : public wxObject {
public:
    ClearAutoUsePayload() = default;

    wxString text;
};
