/*
 * Runs one Blowfish CFB64 pass over a whole datagram; the two public methods differ only in the
 * mode they hand to the shared helper.
 */
#include "RendezvousCipher.h"

#include <mbedtls/blowfish.h>

namespace {

int run(int mode, const RendezvousDatagram::Key& key, RendezvousDatagram::Bytes& datagram)
{
    mbedtls_blowfish_context context;
    mbedtls_blowfish_init(&context);
    // The library takes the key length in bits: 32 bytes give 256.
    int result = mbedtls_blowfish_setkey(&context, key.data(), static_cast<unsigned int>(key.size() * 8));
    if (result == 0) {
        // The library advances the vector and the offset as it goes.
        auto iv = RendezvousCipher::kInitialisationVector;
        std::size_t offset = 0;
        RendezvousDatagram::Bytes out {};
        result = mbedtls_blowfish_crypt_cfb64(
            &context, mode, datagram.size(), &offset, iv.data(), datagram.data(), out.data());
        if (result == 0)
            datagram = out;
    }
    // A failed key setup also comes through here, so the expanded key is cleared on both paths.
    mbedtls_blowfish_free(&context);
    return result;
}

} // namespace

int RendezvousCipher::encipher(const RendezvousDatagram::Key& key, RendezvousDatagram::Bytes& datagram)
{
    return run(MBEDTLS_BLOWFISH_ENCRYPT, key, datagram);
}

int RendezvousCipher::decipher(const RendezvousDatagram::Key& key, RendezvousDatagram::Bytes& datagram)
{
    return run(MBEDTLS_BLOWFISH_DECRYPT, key, datagram);
}
