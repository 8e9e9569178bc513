#pragma once

#include <wx/string.h>

#include "SerializablePayload.h"

// A new name for the server whose serial matches.
class RenameServerPayload : public SerializablePayload {
public:
    RenameServerPayload() = default;

    [[nodiscard]] wxString toXML(int busId) const override;
    [[nodiscard]] bool fromXML(const wxString& xml) override;

    [[nodiscard]] bool operator==(const RenameServerPayload& other) const;

    wxString serverSerial;
    wxString serverName; // the new name
};
