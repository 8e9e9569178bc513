#include "ReportElementWriter.h"

#include <array>
#include <charconv>
#include <ctime>
#include <string>

#include <tinyxml2.h>

namespace {

// Numbers and byte blocks are written straight into a small buffer: the
// report writes some fifty of them per device, and the toolkit's formatter
// and Base64 encoder each build a string (and a scratch buffer) per value.
template <class Number> std::array<char, 24> decimal(Number value)
{
    std::array<char, 24> digits {};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size() - 1, value).ptr;
    *end = '\0';
    return digits;
}

// Standard Base64 (RFC 4648 alphabet) with "=" padding, no line breaks.
std::string base64(std::span<const std::uint8_t> bytes)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; bytes.size() - i >= 3; i += 3) {
        const std::uint32_t group = (std::uint32_t { bytes[i] } << 16) | (std::uint32_t { bytes[i + 1] } << 8) | bytes[i + 2];
        text += kAlphabet[(group >> 18) & 63];
        text += kAlphabet[(group >> 12) & 63];
        text += kAlphabet[(group >> 6) & 63];
        text += kAlphabet[group & 63];
    }
    const std::size_t left = bytes.size() - i;
    if (left != 0) {
        std::uint32_t group = std::uint32_t { bytes[i] } << 16;
        if (left == 2)
            group |= std::uint32_t { bytes[i + 1] } << 8;
        text += kAlphabet[(group >> 18) & 63];
        text += kAlphabet[(group >> 12) & 63];
        text += left == 2 ? kAlphabet[(group >> 6) & 63] : '=';
        text += '=';
    }
    return text;
}

} // namespace

ReportElementWriter::ReportElementWriter(tinyxml2::XMLElement& element)
    : element_(&element)
{
}

ReportElementWriter::ReportElementWriter(tinyxml2::XMLPrinter& printer)
    : printer_(&printer)
{
}

void ReportElementWriter::set(const char* name, const char* value)
{
    if (element_)
        element_->SetAttribute(name, value);
    else
        printer_->PushAttribute(name, value);
}

ReportElementWriter& ReportElementWriter::text(const char* name, const wxString& value)
{
    // Most texts of a report are empty; they need no conversion.
    set(name, value.empty() ? "" : value.utf8_str().data());
    return *this;
}

ReportElementWriter& ReportElementWriter::flag(const char* name, bool value)
{
    set(name, value ? "true" : "false");
    return *this;
}

ReportElementWriter& ReportElementWriter::unsignedNumber(const char* name, std::uint64_t value)
{
    set(name, decimal(value).data());
    return *this;
}

ReportElementWriter& ReportElementWriter::signedNumber(const char* name, std::int64_t value)
{
    set(name, decimal(value).data());
    return *this;
}

ReportElementWriter& ReportElementWriter::bytes(const char* name, std::span<const std::uint8_t> value)
{
    set(name, base64(value).c_str());
    return *this;
}

ReportElementWriter& ReportElementWriter::localTime(const char* name, std::int64_t seconds)
{
    // Negative times are the "no time" mark; the readers want "T" for them.
    char date[32] = {};
    char time[32] = {};
    const std::time_t when = static_cast<std::time_t>(seconds);
    std::tm local {};
    if (seconds >= 0 && localtime_r(&when, &local)) {
        std::strftime(date, sizeof date, "%Y-%m-%d", &local);
        std::strftime(time, sizeof time, "%H:%M:%S", &local);
    }
    set(name, (std::string(date) + "T" + time).c_str());
    return *this;
}
