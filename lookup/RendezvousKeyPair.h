#pragma once

#include <mbedtls/ecp.h>

#include "RendezvousDatagram.h"

class RendezvousRandom;

// One Curve25519 key pair for one rendezvous attempt and the key agreed
// with it. Keys travel as the X coordinate written as a 32-byte big-endian
// number, the library's own form, not the little-endian string of the
// curve's usual encoding; a received key is read the same way with Z = 1.
// Every step returns 0 or the library's error code, so the caller can
// name the step that failed.
class RendezvousKeyPair {
public:
    RendezvousKeyPair();
    ~RendezvousKeyPair();

    RendezvousKeyPair(const RendezvousKeyPair&) = delete;
    RendezvousKeyPair& operator=(const RendezvousKeyPair&) = delete;
    RendezvousKeyPair(RendezvousKeyPair&&) = delete;
    RendezvousKeyPair& operator=(RendezvousKeyPair&&) = delete;

    [[nodiscard]] int loadGroup();
    [[nodiscard]] int generate(RendezvousRandom& random);
    [[nodiscard]] int writePublicKey(RendezvousDatagram::Key& out) const;
    // The shared X coordinate with the other side's public key. A key that
    // is not on the curve, or one that yields the all-zero secret (a point
    // of small order, which any listener could predict), is refused.
    [[nodiscard]] int agree(const RendezvousDatagram::Key& peerPublicKey, RendezvousRandom& random,
        RendezvousDatagram::Key& out) const;

private:
    mbedtls_ecp_group group_;
    mbedtls_mpi secret_;
    mbedtls_ecp_point publicPoint_;
};
