#include "DeviceAddress.h"

#include <arpa/inet.h> // for inet_ntop
#include <sys/socket.h> // for AF_INET, AF_INET6

#include <algorithm>
#include <limits>
#include <string>

#include "ClientRegistry.h"
#include "ConnectionEvent.h"
#include "DeviceEvent.h"

namespace {

// Host names are printed as C text of at most this many bytes, as they have
// always been, so a longer one is cut in the reference.
constexpr std::size_t kHostnameBytes = 255;

} // namespace

std::optional<std::uint64_t> DeviceAddress::parseNumber(const wxString& text)
{
    // The C conversion would also take blanks, a sign and "-1" as the
    // largest number; a reference is only ever printed as plain digits, so
    // anything else is a mistake and names no device.
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const wxUniChar c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c.GetValue() - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<DeviceAddress> DeviceAddress::parse(const wxString& text, ClientRegistry* registry)
{
    const std::size_t dot = text.rfind('.');
    if (dot == wxString::npos) {
        const auto value = parseNumber(text);
        if (!value)
            return std::nullopt;
        return DeviceAddress { static_cast<std::uint32_t>(*value), static_cast<std::uint16_t>(*value >> 32) };
    }
    const auto value = parseNumber(text.substr(dot + 1));
    const wxString hostname = text.substr(0, dot);
    // ".5" would otherwise name whichever server reports no host name
    // first; those are named by the number form.
    if (!value || hostname.empty() || !registry)
        return std::nullopt;
    std::optional<DeviceAddress> found;
    registry->visitConnections([&](const ClientRegistry::Entry& entry) {
        if (entry.connection.hostname != hostname)
            return true;
        found = DeviceAddress { static_cast<std::uint32_t>(*value), entry.connection.connectionId };
        return false;
    });
    return found;
}

wxString DeviceAddress::format(const wxString& hostname, std::uint32_t address, std::uint16_t connectionId)
{
    if (hostname.empty()) {
        const std::uint64_t packed = (static_cast<std::uint64_t>(connectionId) << 32) | address;
        return wxString::Format("%llu", static_cast<unsigned long long>(packed));
    }
    // The common case, a short ASCII name, is the same text in the C
    // locale: put together without conversions or the formatter, as the
    // listings print it for every device.
    const auto plainAscii = [](wxUniChar c) { return c.GetValue() != 0 && c.GetValue() < 0x80; };
    if (hostname.length() <= kHostnameBytes && std::all_of(hostname.begin(), hostname.end(), plainAscii)) {
        wxString reference(hostname);
        reference += '.';
        const std::string digits = std::to_string(address);
        reference.append(digits.c_str(), digits.size());
        return reference;
    }
    // A host name the C locale cannot hold prints as nothing before the dot.
    const wxScopedCharBuffer narrow = hostname.mb_str(wxConvLibc);
    std::string host = narrow.data() ? std::string(narrow.data(), narrow.length()) : std::string();
    if (host.size() > kHostnameBytes)
        host.resize(kHostnameBytes);
    return wxString::Format("%s.%u", wxString(host.c_str(), wxConvLibc), address);
}

wxString DeviceAddress::userAddress(const DeviceEvent& device)
{
    char text[INET6_ADDRSTRLEN] = {};
    const bool hasIPv4 = std::any_of(
        device.boundConnectionIp.begin(), device.boundConnectionIp.end(), [](std::uint8_t b) { return b != 0; });
    const char* written = hasIPv4 ? inet_ntop(AF_INET, device.boundConnectionIp.data(), text, sizeof text)
                                  : inet_ntop(AF_INET6, device.boundConnectionIp6.data(), text, sizeof text);
    return written ? wxString::FromAscii(written) : wxString();
}
