#pragma once

#include <cstddef> // for std::size_t

#include "ReverseLookupService.h"

// The reverse listener with TLS on every accepted stream: it listens on
// "/General/SSLReverseLookupPort" (7572), and a server that connects in
// becomes a connection once it has proved, as the TLS server, that its
// certificate chains to "/General/SSLCAFile".
class SSLReverseLookupService : public ReverseLookupService {
public:
    SSLReverseLookupService(
        Application* owner, bool preferIPv6, std::size_t maxPendingHandshakes = kMaxPendingHandshakes);
};
