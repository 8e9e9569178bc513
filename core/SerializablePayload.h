#pragma once

#include <wx/object.h>
#include <wx/string.h>

// A bus payload record that can write itself as one XML element and read
// itself back. The service front end forwards such records to the service as
// "EVT," followed by the XML; the service reads them back and posts them again
// under the same id.
class SerializablePayload : public wxObject {
public:
    ~SerializablePayload() override = default;

    // The record as one XML element named after the class. Its first
    // attribute is "eventId" with the given bus id, then one attribute per
    // field; the line ends with one line feed.
    [[nodiscard]] virtual wxString toXML(int busId) const = 0;

    // Fills every field from the first element of the text and returns true.
    // Returns false, with the record unchanged, when the text is not
    // well-formed XML, holds no element, names another class, or gives a
    // number outside its field's range. Missing attributes read as 0, false
    // or empty text.
    [[nodiscard]] virtual bool fromXML(const wxString& xml) = 0;

protected:
    SerializablePayload() = default;
    SerializablePayload(const SerializablePayload&) = default;
    SerializablePayload& operator=(const SerializablePayload&) = default;
};
