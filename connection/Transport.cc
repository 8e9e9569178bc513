#include "Transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "Application.h"

namespace {

constexpr std::int64_t kDefaultCompressionLimit = 384;  // bytes; keep-alives stay below it

}  // namespace

Transport::Transport(Application* application, const wxString& host, std::int32_t port, bool secure,
                     const std::array<std::uint8_t, 16>* identifier)
    // A negative limit reads as the largest unsigned value: nothing is
    // compressed.
    : compressionLimit(static_cast<std::uint32_t>(
          application->configReadLong("/Transport/CompressionLimit", kDefaultCompressionLimit)))
    , host(host)
    , port(port)
    , secure(secure)
    , application(application)
{
    if (identifier)
        transportId = *identifier;
}

Transport::~Transport() = default;

wxString Transport::formatPeerAddress(Transport& transport)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (transport.getPeerName(reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {};
    char text[64] = {};
    if (address.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
    else if (address.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text, sizeof text);
    return wxString::FromUTF8(text);
}
