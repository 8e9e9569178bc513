#pragma once

#include <cstdint>
#include <optional>

#include <tinyxml2.h>
#include <wx/string.h>

// Writes one payload record as a single XML element, attribute by attribute
// in the order of the calls. Numbers are formatted here rather than by
// tinyxml2 so the text is exactly what the service expects ("%u", "%d",
// "%f" with a decimal point whatever the locale); values are escaped by
// tinyxml2.
class PayloadXmlWriter {
public:
    // Opens the element. With a bus id, "eventId" is its first attribute.
    PayloadXmlWriter(const char* elementName, std::optional<int> busId);

    PayloadXmlWriter(const PayloadXmlWriter&) = delete;
    PayloadXmlWriter& operator=(const PayloadXmlWriter&) = delete;

    PayloadXmlWriter& unsignedNumber(const char* name, std::uint32_t value);
    PayloadXmlWriter& signedNumber(const char* name, std::int32_t value);
    PayloadXmlWriter& real(const char* name, float value);
    PayloadXmlWriter& flag(const char* name, bool value);
    PayloadXmlWriter& text(const char* name, const wxString& value);

    // Closes the element and returns the text: "<Name a=\"1\" .../>\n".
    [[nodiscard]] wxString finish();

private:
    tinyxml2::XMLPrinter printer_;
};
