#pragma once

#include <cstdint>
#include <span>

#include <wx/string.h>

namespace tinyxml2 {
class XMLElement;
class XMLPrinter;
}

// Sets the attributes of one element of the client-state report in the
// forms its readers (ReportElementReader) take back: texts as UTF-8, flags
// as "true"/"false", byte blocks as Base64, times as local date and time.
// Attributes appear in the order they are set.
class ReportElementWriter {
public:
    explicit ReportElementWriter(tinyxml2::XMLElement& element);
    // Pushes the attributes to the element the printer has just opened,
    // for a report printed as it is made, without a document; the printed
    // text is the same as that of an element given the same attributes.
    explicit ReportElementWriter(tinyxml2::XMLPrinter& printer);

    ReportElementWriter& text(const char* name, const wxString& value);
    ReportElementWriter& flag(const char* name, bool value);
    ReportElementWriter& unsignedNumber(const char* name, std::uint64_t value);
    ReportElementWriter& signedNumber(const char* name, std::int64_t value);
    // Standard Base64 with padding, no line breaks.
    ReportElementWriter& bytes(const char* name, std::span<const std::uint8_t> value);
    // Seconds since 1970 as local "2024-03-05T14:07:09"; a time that is
    // not valid (kNoConnectedTime) writes both halves empty, "T", which the
    // reader reads back as no time.
    ReportElementWriter& localTime(const char* name, std::int64_t seconds);

private:
    void set(const char* name, const char* value);

    tinyxml2::XMLElement* const element_ = nullptr;
    tinyxml2::XMLPrinter* const printer_ = nullptr;
};
