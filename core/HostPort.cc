#include "HostPort.h"

#include <algorithm> // for std::clamp
#include <limits>

#include "TextRules.h"

namespace {

// The lengths a Base58 identifier and PIN joined by their "-" can have.
constexpr std::size_t kSkylaneAddressMinLength = 21;
constexpr std::size_t kSkylaneAddressMaxLength = 29;

std::int32_t portNumber(const wxString& text)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(leadingInteger(text),
        std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

} // namespace

bool isSkylaneAddress(const wxString& text)
{
    if (text.length() < kSkylaneAddressMinLength || text.length() > kSkylaneAddressMaxLength)
        return false;
    if (text.find(':') != wxString::npos || text.find('.') != wxString::npos)
        return false;
    return text.Freq('-') == 1;
}

void splitHostPort(const wxString& text, wxString& host, std::int32_t& port, std::int32_t defaultPort)
{
    const wxString trimmed = trimBlanks(text);
    host = trimmed;
    port = defaultPort;

    const std::size_t lastColon = trimmed.rfind(':');
    if (lastColon == wxString::npos)
        return;

    const std::size_t firstBracket = trimmed.find(']');
    if (firstBracket != wxString::npos) {
        // "[addr]:port": only a ":" after the bracket separates a port.
        if (lastColon < firstBracket)
            return;
    } else if (trimmed.find(':') != lastColon) {
        // Two or more ":" without brackets is a bare IPv6 address, which
        // cannot carry a port.
        return;
    }
    host = trimmed.Left(lastColon);
    port = portNumber(trimmed.Mid(lastColon + 1));
}
