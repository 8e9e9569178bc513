/*
 * Parses one record's XML text and turns its attributes into typed fields. load comes first: it
 * sets the element the readers look in and clears an earlier failure; without an element, each
 * reader returns 0, false or empty. The integer readers share integer(), which checks the range in
 * 64 bits before they narrow the result. A refused value goes through reject(), which marks the
 * read as failed, while the reader still returns a neutral value, so the caller can read on and
 * ask ok() once at the end.
 */
#include "PayloadXmlReader.h"
#include "LimitedLog.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include <wx/log.h>

#include "LogParty.h"

namespace {

// The blanks the C library's number conversions skip.
bool isCBlank(char c)
{
    // A fixed set, because isspace would consult the locale.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view skipBlanks(std::string_view text)
{
    while (!text.empty() && isCBlank(text.front()))
        text.remove_prefix(1);
    return text;
}

// Sign and magnitude stay apart so that both -2147483648 and 4294967295 can be held before the
// field's range is known.
struct LeadingInteger {
    bool present = false; // at least one digit after the blanks and sign
    bool overflow = false; // more than 64 bits of magnitude
    bool negative = false;
    std::uint64_t magnitude = 0;
};

// Blanks, an optional sign and decimal digits, as strtol reads them.
LeadingInteger parseLeadingInteger(std::string_view text)
{
    LeadingInteger result;
    text = skipBlanks(text);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        result.negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Stops at the first non-digit, so "12abc" gives 12. An unsigned target accepts no sign here,
    // so "+-5" counts as no number.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), result.magnitude, 10);
    if (ec == std::errc::invalid_argument)
        return {};
    result.present = true;
    // On overflow from_chars leaves the magnitude at 0, so callers must test this flag before
    // using it.
    result.overflow = ec == std::errc::result_out_of_range;
    return result;
}

} // namespace

bool PayloadXmlReader::load(const wxString& xml, const char* elementName)
{
    // Only the pointer is kept, and reject() prints it later, so the name must outlive the reader.
    elementName_ = elementName;
    // Cleared before parsing, since the old element belongs to the document that Parse discards,
    // and a failed load must leave ok() false.
    element_ = nullptr;
    ok_ = true;

    const wxScopedCharBuffer utf8 = xml.utf8_str();
    // The text is never logged: some records carry passwords.
    if (doc_.Parse(utf8.data(), utf8.length()) != tinyxml2::XML_SUCCESS) {
        QV_LOG_LIMITED_WARNING(LogParty::sourceFor("payload XML"), "%s XML not read: %s", elementName,
            doc_.ErrorIDToName(doc_.ErrorID()));
        return false;
    }
    // Skips a declaration or comments ahead of the element; later elements are ignored.
    const tinyxml2::XMLElement* first = doc_.FirstChildElement();
    if (!first) {
        QV_LOG_LIMITED_WARNING(
            LogParty::sourceFor("payload XML"), "%s XML not read: the document holds no element", elementName);
        return false;
    }
    if (std::strcmp(first->Name(), elementName) != 0) {
        QV_LOG_LIMITED_WARNING(LogParty::sourceFor("payload XML"), "%s XML not read: the element is named \"%s\"",
            elementName, wxString::FromUTF8(first->Name()));
        return false;
    }
    element_ = first;
    return true;
}

void PayloadXmlReader::reject(const char* name, const char* why)
{
    // Only the first refused attribute is logged. The failure then sticks until the next load.
    if (ok_)
        QV_LOG_LIMITED_WARNING(
            LogParty::sourceFor("payload XML"), "%s XML not read: attribute \"%s\" %s", elementName_, name, why);
    ok_ = false;
}

// The range must include 0, which is returned for missing and refused attributes alike, and max
// must not be negative, as it is compared unsigned.
std::int64_t PayloadXmlReader::integer(const char* name, std::int64_t min, std::int64_t max)
{
    const char* value = element_ ? element_->Attribute(name) : nullptr;
    if (!value)
        return 0;
    const LeadingInteger parsed = parseLeadingInteger(value);
    if (!parsed.present)
        return 0;
    // Tested before the sign: the magnitude is 0 here, so "-99999999999999999999" would otherwise
    // pass as -0.
    if (parsed.overflow) {
        reject(name, "is out of range");
        return 0;
    }
    if (parsed.negative) {
        // -0 is 0 in every field; below that only signed fields reach.
        if (parsed.magnitude == 0)
            return 0;
        // Adding 1 before negating keeps the lowest 64-bit min from overflowing. For min
        // -2147483648 the limit is 2147483647 + 1, so "-2147483648" passes and "-2147483649" is
        // refused.
        if (min >= 0 || parsed.magnitude > static_cast<std::uint64_t>(-(min + 1)) + 1) {
            reject(name, "is out of range");
            return 0;
        }
        // The magnitude is at least 1 here. Taking 1 off before the cast lets even the lowest
        // 64-bit value through: 5 becomes -4 - 1 = -5.
        return -static_cast<std::int64_t>(parsed.magnitude - 1) - 1;
    }
    // Compared unsigned, before the cast, so a magnitude above the signed 64-bit maximum cannot
    // turn negative and slip past.
    if (parsed.magnitude > static_cast<std::uint64_t>(max)) {
        reject(name, "is out of range");
        return 0;
    }
    return static_cast<std::int64_t>(parsed.magnitude);
}

std::uint32_t PayloadXmlReader::unsigned32(const char* name)
{
    return static_cast<std::uint32_t>(integer(name, 0, std::numeric_limits<std::uint32_t>::max()));
}

std::uint16_t PayloadXmlReader::unsigned16(const char* name)
{
    return static_cast<std::uint16_t>(integer(name, 0, std::numeric_limits<std::uint16_t>::max()));
}

std::uint8_t PayloadXmlReader::unsigned8(const char* name)
{
    return static_cast<std::uint8_t>(integer(name, 0, std::numeric_limits<std::uint8_t>::max()));
}

std::int32_t PayloadXmlReader::signed32(const char* name)
{
    return static_cast<std::int32_t>(
        integer(name, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

std::int32_t PayloadXmlReader::signed32WrittenUnsigned(const char* name)
{
    // The range joins the signed and unsigned ones, so a plain "-1" is accepted too and gives the
    // same result as "4294967295".
    const std::int64_t value
        = integer(name, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::uint32_t>::max());
    // Two's complement wrap: "4294967295" is the -1 that was written.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

float PayloadXmlReader::real(const char* name)
{
    const char* value = element_ ? element_->Attribute(name) : nullptr;
    if (!value)
        return 0.0F;
    std::string_view text = skipBlanks(value);
    // from_chars takes no leading plus, though strtod does.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    // Read as double so that "1e39", too large for a float, is still a finite number that the
    // range check can refuse.
    double parsed = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (ec == std::errc::invalid_argument)
        return 0.0F;
    // from_chars also accepts "inf" and "nan"; isfinite turns both into a refusal.
    if (ec == std::errc::result_out_of_range || !std::isfinite(parsed)
        || std::fabs(parsed) > std::numeric_limits<float>::max()) {
        reject(name, "is out of range");
        return 0.0F;
    }
    return static_cast<float>(parsed);
}

bool PayloadXmlReader::flag(const char* name)
{
    const char* value = element_ ? element_->Attribute(name) : nullptr;
    // Exact match: "TRUE" and "1" read as false and do not mark the read as failed.
    return value && std::strcmp(value, "true") == 0;
}

wxString PayloadXmlReader::text(const char* name)
{
    const char* value = element_ ? element_->Attribute(name) : nullptr;
    // Empty text is valid and leaves here, so an empty result after decoding can only mean that
    // the decoder refused the bytes.
    if (!value || *value == '\0')
        return {};
    wxString decoded = wxString::FromUTF8(value);
    // The toolkit's decoder also lets through sequences for code points
    // beyond Unicode and for surrogates, which no encoder takes back: such
    // a text could be read but never written again.
    const bool unicode = std::all_of(decoded.begin(), decoded.end(), [](wxUniChar c) {
        const auto code = static_cast<std::uint32_t>(c.GetValue());
        return code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
    });
    if (decoded.empty() || !unicode) {
        reject(name, "is not UTF-8 text");
        return {};
    }
    return decoded;
}
