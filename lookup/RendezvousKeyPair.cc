/*
 * Runs one Curve25519 key agreement on mbedtls. loadGroup comes first, generate then draws the
 * secret and computes its public point, and writePublicKey and agree work from what those two left
 * in the members. The caller keeps this order and goes on only after a 0. The constructor puts the
 * three contexts into a state that can be freed, so the destructor works whichever step failed.
 */
#include "RendezvousKeyPair.h"

#include <algorithm>

#include <mbedtls/ecdh.h>
#include <mbedtls/platform_util.h> // for mbedtls_platform_zeroize

#include "RendezvousRandom.h"

RendezvousKeyPair::RendezvousKeyPair()
{
    mbedtls_ecp_group_init(&group_);
    mbedtls_mpi_init(&secret_);
    mbedtls_ecp_point_init(&publicPoint_);
}

RendezvousKeyPair::~RendezvousKeyPair()
{
    mbedtls_ecp_point_free(&publicPoint_);
    mbedtls_mpi_free(&secret_); // zeroes the limbs
    mbedtls_ecp_group_free(&group_);
}

int RendezvousKeyPair::loadGroup()
{
    return mbedtls_ecp_group_load(&group_, MBEDTLS_ECP_DP_CURVE25519);
}

int RendezvousKeyPair::generate(RendezvousRandom& random)
{
    return mbedtls_ecdh_gen_public(&group_, &secret_, &publicPoint_, &RendezvousRandom::generate, &random);
}

int RendezvousKeyPair::writePublicKey(RendezvousDatagram::Key& out) const
{
    // Pads with leading zeros, so a small X still fills the whole key: 300 becomes thirty zero
    // bytes, then 1 and 44.
    return mbedtls_mpi_write_binary(&publicPoint_.X, out.data(), out.size());
}

int RendezvousKeyPair::agree(
    const RendezvousDatagram::Key& peerPublicKey, RendezvousRandom& random, RendezvousDatagram::Key& out) const
{
    mbedtls_ecp_point peer;
    mbedtls_ecp_point_init(&peer);
    mbedtls_mpi shared;
    mbedtls_mpi_init(&shared);
    int result = mbedtls_mpi_read_binary(&peer.X, peerPublicKey.data(), peerPublicKey.size());
    if (result == 0)
        result = mbedtls_mpi_lset(&peer.Z, 1);
    if (result == 0) {
        // The group is only read here; the library's signature is older
        // than its const-correctness.
        result = mbedtls_ecdh_compute_shared(const_cast<mbedtls_ecp_group*>(&group_), &shared, &peer, &secret_,
            &RendezvousRandom::generate, &random);
    }
    // Built in a local first: out keeps its old contents unless every step succeeded.
    RendezvousDatagram::Key key {};
    if (result == 0)
        result = mbedtls_mpi_write_binary(&shared, key.data(), key.size());
    if (result == 0 && std::all_of(key.begin(), key.end(), [](std::uint8_t byte) { return byte == 0; }))
        result = MBEDTLS_ERR_ECP_INVALID_KEY;
    if (result == 0)
        out = key;
    // Reached on failure too, so the local copy of the secret is wiped on every path.
    mbedtls_platform_zeroize(key.data(), key.size());
    mbedtls_mpi_free(&shared);
    mbedtls_ecp_point_free(&peer);
    return result;
}
