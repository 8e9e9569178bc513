/*
 * Holds a server's serial and the wanted state, with XML conversion both ways; a default-made one
 * says off and has an empty serial.
 */
#pragma once

#include <wx/string.h>

#include "SerializablePayload.h"

// Switches a server's rendezvous listing on or off.
class ToggleSkylanePayload : public SerializablePayload {
public:
    ToggleSkylanePayload() = default;

    [[nodiscard]] wxString toXML(int busId) const override;
    [[nodiscard]] bool fromXML(const wxString& xml) override;

    [[nodiscard]] bool operator==(const ToggleSkylanePayload& other) const;

    bool on = false;
    wxString serverSerial;
};
