#pragma once

#include <cstdint>

#include <mbedtls/net_sockets.h>

// Mbed TLS's own connect waits as long as the system does (minutes for a
// server that drops our SYN). This is the same connect with a limit in
// milliseconds; 0 waits without limit. It fills the socket context and
// answers with the socket layer's codes: 0, MBEDTLS_ERR_NET_UNKNOWN_HOST,
// MBEDTLS_ERR_NET_SOCKET_FAILED, MBEDTLS_ERR_NET_CONNECT_FAILED, or -1 when
// waiting for the connect itself failed (the descriptor then stays in the
// context for its owner to free).
//
// Addresses are tried in the resolver's order while they fail at once; once
// a connect is under way its outcome, time-out included, is the answer. A
// connected descriptor is blocking.
[[nodiscard]] int net_connect_timeout(
    mbedtls_net_context* ctx, const char* host, const char* port, int proto, std::uint32_t timeoutMs);
