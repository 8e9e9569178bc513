#pragma once

#include <atomic>

#include "RendezvousDatagram.h"

class RendezvousContext;
class RendezvousLookup;

// One rendezvous attempt as the lookup service asks for it: reach the
// server with this identifier and PIN. The engine takes it over and frees
// it when the attempt is over.
struct RendezvousRequest {
    RendezvousLookup* service = nullptr;
    RendezvousDatagram::Identifier peerId {};
    RendezvousDatagram::Pin peerPin {};
    RendezvousContext* engine = nullptr; // set once the engine exists
    std::atomic<bool> done { false }; // the attempt has ended
};
