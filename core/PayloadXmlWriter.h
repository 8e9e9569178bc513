#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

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
    // tinyxml2's printer, able to write a value that holds a line break.
    // tinyxml2 writes line breaks raw: every XML reader turns a raw carriage
    // return into a line feed, so a password or nickname with one would not
    // survive the trip to the service, and a raw line feed would end the
    // request line of the named-pipe interface in the middle of the XML.
    class Printer : public tinyxml2::XMLPrinter {
    public:
        Printer()
            : XMLPrinter(nullptr, /*compact=*/false)
        {
        }

        // The five predefined entities as tinyxml2 writes them, and carriage
        // return and line feed as character references.
        void pushAttributeEscapingLineBreaks(const char* name, std::string_view value);
    };

    Printer printer_;
};
