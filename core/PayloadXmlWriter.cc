/*
 * Builds one XML element in a tinyxml2 printer's buffer. The constructor opens the element, each
 * attribute call appends to the open start tag and returns the writer for chaining, and finish
 * closes the element and copies the text out. Attributes must therefore come before finish, which
 * is called once.
 */
#include "PayloadXmlWriter.h"

#include <array>
#include <charconv>

PayloadXmlWriter::PayloadXmlWriter(const char* elementName, std::optional<int> busId)
{
    printer_.OpenElement(elementName);
    // Tests whether an id was given, not its value, so id 0 is still written.
    if (busId)
        signedNumber("eventId", *busId);
}

PayloadXmlWriter& PayloadXmlWriter::unsignedNumber(const char* name, std::uint32_t value)
{
    std::array<char, 16> buffer {};
    // to_chars writes no terminator, so one byte is held back for it; 32 bits need at most 10
    // digits.
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size() - 1, value);
    *result.ptr = '\0';
    printer_.PushAttribute(name, buffer.data());
    return *this;
}

PayloadXmlWriter& PayloadXmlWriter::signedNumber(const char* name, std::int32_t value)
{
    std::array<char, 16> buffer {};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size() - 1, value);
    *result.ptr = '\0';
    printer_.PushAttribute(name, buffer.data());
    return *this;
}

PayloadXmlWriter& PayloadXmlWriter::real(const char* name, float value)
{
    // "%f": fixed notation, six decimals. to_chars never consults the
    // locale, so a GUI language with a decimal comma cannot change the text.
    // The largest float has 39 integer digits.
    std::array<char, 64> buffer {};
    // Sign, 39 digits, point and six decimals make 47 characters at most. Small values lose
    // digits: 0.0000001 is written as "0.000000".
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size() - 1,
        static_cast<double>(value), std::chars_format::fixed, 6);
    *result.ptr = '\0';
    printer_.PushAttribute(name, buffer.data());
    return *this;
}

PayloadXmlWriter& PayloadXmlWriter::flag(const char* name, bool value)
{
    printer_.PushAttribute(name, value ? "true" : "false");
    return *this;
}

PayloadXmlWriter& PayloadXmlWriter::text(const char* name, const wxString& value)
{
    const wxScopedCharBuffer utf8 = value.utf8_str();
    // A view into utf8, which must stay alive until the attribute is written.
    const std::string_view bytes(utf8.data(), utf8.length());
    if (bytes.find_first_of("\r\n") == std::string_view::npos)
        printer_.PushAttribute(name, utf8.data());
    else
        printer_.pushAttributeEscapingLineBreaks(name, bytes);
    return *this;
}

void PayloadXmlWriter::Printer::pushAttributeEscapingLineBreaks(const char* name, std::string_view value)
{
    // Written piece by piece because PushAttribute would escape the ampersand of a ready-made
    // reference, turning "&#10;" into "&amp;#10;".
    Putc(' ');
    Write(name);
    Write("=\"");
    // Going byte by byte is enough: the bytes of a multi-byte UTF-8 character are all above 127
    // and match no case but the default.
    for (const char c : value) {
        switch (c) {
        case '&':
            Write("&amp;");
            break;
        case '<':
            Write("&lt;");
            break;
        case '>':
            Write("&gt;");
            break;
        case '"':
            Write("&quot;");
            break;
        case '\'':
            Write("&apos;");
            break;
        case '\r':
            Write("&#13;");
            break;
        case '\n':
            Write("&#10;");
            break;
        case '\0':
            return Putc('"'); // tinyxml2 stops at the first NUL as well
        default:
            Putc(c);
            break;
        }
    }
    Putc('"');
}

wxString PayloadXmlWriter::finish()
{
    printer_.CloseElement();
    // CStrSize counts the terminating zero.
    return wxString::FromUTF8(printer_.CStr(), static_cast<size_t>(printer_.CStrSize() - 1));
}
