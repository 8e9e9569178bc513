#pragma once

#include <wx/string.h>

#include "SerializablePayload.h"

// A plain text whose meaning depends on the bus id.
class StringPayload : public SerializablePayload {
public:
    StringPayload() = default;
    explicit StringPayload(const wxString& string);

    [[nodiscard]] wxString toXML(int busId) const override;
    [[nodiscard]] bool fromXML(const wxString& xml) override;

    [[nodiscard]] bool operator==(const StringPayload& other) const;

    wxString string;
};
