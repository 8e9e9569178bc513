/*
 * Supplies the texts and settings that make the shared reverse listener its TLS variant;
 * accepting, handshaking and handing on all stay in the base class, which reads them from the
 * table below.
 */
#include "SSLReverseLookupService.h"

namespace {

// The base stores a reference to this table, not a copy, so it needs static storage.
const ReverseLookupService::Flavour kSecureFlavour {
    .name = "SSLReverse",
    .description = "SSL Reverse Lookup",
    .portKey = "/General/SSLReverseLookupPort",
    .defaultPort = 7572,
    .secure = true,
    .className = "SSLReverseLookupService",
    .logFile = __FILE__,
    .addressLookupFailure = "Error '%s' trying to getaddrinfo for SSL reverse socket server",
    .selectFailure = "Error selecting SSL server socket, error",
    .acceptFailure = "Error %d for SSL reverse socket accept",
    .peerAddressFailure = "Error '%s' getting SSL bound port info",
    .noDelayFailure = "Error %d setting TCP_NODELAY for SSL client, %s",
};

} // namespace

SSLReverseLookupService::SSLReverseLookupService(
    Application* owner, bool preferIPv6, std::size_t maxPendingHandshakes)
    : ReverseLookupService(owner, preferIPv6, kSecureFlavour, maxPendingHandshakes)
{
}
