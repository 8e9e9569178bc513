#pragma once

#include <cstdint>
#include <span>
#include <type_traits>

#include <wx/string.h>

namespace tinyxml2 {
class XMLElement;
}

// Reads the attributes of one element of the client-state report, the XML in
// which a background service tells its windowed front end about its
// connections and devices.
//
// The report comes from our own service, so reading is as lenient as the
// service's writer has always been able to rely on: a missing attribute reads
// as empty, 0 or false, and a number too wide for its field keeps its low
// bits. Only byte blocks can fail; the record that reads them says so, since
// it knows which field it was.
class ReportElementReader {
public:
    explicit ReportElementReader(const tinyxml2::XMLElement& element);

    // The first attribute of that exact name (case matters) as UTF-8 text;
    // empty when it is missing or is not UTF-8.
    [[nodiscard]] wxString text(const char* name) const;

    // True exactly for "true"; "TRUE", "1" and a missing attribute are false.
    [[nodiscard]] bool flag(const char* name) const;

    // The leading decimal integer as atoi() reads it (blanks, a sign, digits;
    // no digits give 0), cut to the field's width with no report.
    template <class Field> [[nodiscard]] Field number(const char* name) const
    {
        static_assert(std::is_integral_v<Field> && sizeof(Field) <= sizeof(std::int32_t));
        return static_cast<Field>(integer(name));
    }

    // The leading unsigned decimal as strtoul() reads it (so "-1" is the
    // largest value): 0 when there is no digit or the value does not fit 64
    // bits, otherwise its low 32 bits.
    [[nodiscard]] std::uint32_t unsignedDecimal(const char* name) const;

    // Decodes standard Base64 with padding into the start of the field, one
    // group of four characters at a time. False on a character outside the
    // alphabet (blanks and line breaks included), a group without its
    // padding, data after padding, or more bytes than the field holds; the
    // field then keeps the groups decoded before the failing one. The empty
    // text decodes to nothing.
    [[nodiscard]] bool bytes(const char* name, std::span<std::uint8_t> field) const;

    // Local date and time written as 2024-03-01T17:05:09 (anything after the
    // seconds is ignored) as seconds since 1970-01-01 UTC; -1 when missing,
    // not in that form, not a calendar date, or before 1970.
    [[nodiscard]] std::int64_t localTime(const char* name) const;

private:
    // The attribute's text, "" when missing.
    [[nodiscard]] const char* value(const char* name) const;
    [[nodiscard]] std::int64_t integer(const char* name) const;

    const tinyxml2::XMLElement& element_;
};
