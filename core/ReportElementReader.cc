#include "ReportElementReader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include <tinyxml2.h>
#include <wx/base64.h>

namespace {

constexpr std::size_t kBase64GroupChars = 4;
constexpr std::size_t kBase64GroupBytes = 3;

} // namespace

ReportElementReader::ReportElementReader(const tinyxml2::XMLElement& element)
    : element_(element)
{
}

const char* ReportElementReader::value(const char* name) const
{
    const char* found = element_.Attribute(name);
    return found ? found : "";
}

wxString ReportElementReader::text(const char* name) const
{
    return wxString::FromUTF8(value(name));
}

bool ReportElementReader::flag(const char* name) const
{
    return std::strcmp(value(name), "true") == 0;
}

std::int64_t ReportElementReader::integer(const char* name) const
{
    // atoi() is strtol() cut to int; every field is 32 bits or narrower, so
    // cutting the 64-bit value straight to the field gives the same bits.
    return std::strtoll(value(name), nullptr, 10);
}

std::uint32_t ReportElementReader::unsignedDecimal(const char* name) const
{
    const char* text = value(name);
    char* end = nullptr;
    errno = 0;
    const unsigned long long parsed = std::strtoull(text, &end, 10);
    if (end == text || errno == ERANGE)
        return 0;
    return static_cast<std::uint32_t>(parsed);
}

bool ReportElementReader::bytes(const char* name, std::span<std::uint8_t> field) const
{
    const std::string_view text = value(name);
    std::size_t filled = 0;
    bool padded = false;
    for (std::size_t pos = 0; pos < text.size(); pos += kBase64GroupChars) {
        // Padding ends the data; the toolkit would accept a padded group
        // followed by more groups when it is given one group at a time.
        if (padded)
            return false;
        // Bytes beyond ASCII become "_", which is outside the alphabet, so a
        // non-ASCII or malformed UTF-8 text can never decode.
        std::array<char, kBase64GroupChars> group {};
        const std::size_t length = std::min(kBase64GroupChars, text.size() - pos);
        std::transform(text.begin() + pos, text.begin() + pos + length, group.begin(),
            [](char c) { return static_cast<unsigned char>(c) > 127 ? '_' : c; });

        // Strict mode refuses white space, characters outside the alphabet,
        // misplaced padding and a group cut short.
        std::array<std::uint8_t, kBase64GroupBytes> decoded {};
        const std::size_t count
            = wxBase64Decode(decoded.data(), decoded.size(), group.data(), length, wxBase64DecodeMode_Strict);
        if (count == wxCONV_FAILED || count > field.size() - filled)
            return false;
        std::copy_n(decoded.begin(), count, field.begin() + filled);
        filled += count;
        padded = count < kBase64GroupBytes;
    }
    return true;
}

std::int64_t ReportElementReader::localTime(const char* name) const
{
    constexpr std::int64_t kNoTime = -1;
    std::tm parsed {};
    if (!strptime(value(name), "%Y-%m-%dT%H:%M:%S", &parsed))
        return kNoTime;
    std::tm normalised = parsed;
    normalised.tm_isdst = -1; // let the time zone rules say whether DST applies
    const std::time_t seconds = std::mktime(&normalised);
    // mktime() would quietly turn 31 February into 2 or 3 March.
    if (normalised.tm_year != parsed.tm_year || normalised.tm_mon != parsed.tm_mon
        || normalised.tm_mday != parsed.tm_mday)
        return kNoTime;
    // mktime()'s own failure is -1 as well.
    if (seconds < 0)
        return kNoTime;
    return seconds;
}
