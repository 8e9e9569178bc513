#pragma once

#include <array>
#include <cstdint>

#include "RendezvousDatagram.h"

// Enciphers and deciphers a whole datagram, byte 0 included, with Blowfish
// in 64-bit cipher feedback under a 256-bit rendezvous key. Every datagram
// starts afresh: a new cipher context, the fixed initialisation vector and
// offset 0, so datagrams can be lost or reordered without the two ends
// falling out of step.
class RendezvousCipher {
public:
    // A chosen value, not a derived one: the rendezvous service and the
    // servers use the same eight bytes, and a change here must be made
    // there too. The test peers use this value.
    static constexpr std::array<std::uint8_t, 8> kInitialisationVector {};

    // Both return 0 or the Mbed TLS error code; on an error the datagram
    // is left unchanged.
    [[nodiscard]] static int encipher(const RendezvousDatagram::Key& key, RendezvousDatagram::Bytes& datagram);
    [[nodiscard]] static int decipher(const RendezvousDatagram::Key& key, RendezvousDatagram::Bytes& datagram);
};
