#include "AdminCipher.h"

#include <algorithm>

#include <mbedtls/blowfish.h>
#include <mbedtls/platform_util.h>

namespace {

// Characters of a UTF-8 text: every byte that does not continue one.
std::size_t charactersOf(std::string_view utf8)
{
    return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(),
        [](char byte) { return (static_cast<unsigned char>(byte) & 0xC0U) != 0x80U; }));
}

} // namespace

std::size_t AdminCipher::keyLengthOf(std::string_view utf8Password)
{
    return std::max(kMinimumKey, charactersOf(utf8Password));
}

std::vector<std::uint8_t> AdminCipher::keyOf(std::string_view utf8Password)
{
    std::vector<std::uint8_t> key(keyLengthOf(utf8Password), 0);
    const std::size_t copied = std::min(key.size(), utf8Password.size());
    std::copy_n(utf8Password.begin(), copied, key.begin());
    return key;
}

std::optional<std::vector<std::uint8_t>> AdminCipher::apply(
    std::string_view utf8Password, Direction direction, std::span<const std::uint8_t> bytes)
{
    std::vector<std::uint8_t> key = keyOf(utf8Password);
    std::optional<std::vector<std::uint8_t>> result;
    mbedtls_blowfish_context context;
    mbedtls_blowfish_init(&context);
    if (key.size() <= kMaximumKey
        && mbedtls_blowfish_setkey(&context, key.data(), static_cast<unsigned int>(key.size() * 8)) == 0) {
        unsigned char iv[MBEDTLS_BLOWFISH_BLOCKSIZE];
        for (std::size_t n = 0; n < sizeof iv; ++n)
            iv[n] = static_cast<unsigned char>(kInitialisationVector >> (8 * n));
        std::size_t offset = 0;
        std::vector<std::uint8_t> output(bytes.size());
        const int mode
            = direction == Direction::Encipher ? MBEDTLS_BLOWFISH_ENCRYPT : MBEDTLS_BLOWFISH_DECRYPT;
        if (bytes.empty()
            || mbedtls_blowfish_crypt_cfb64(
                   &context, mode, bytes.size(), &offset, iv, bytes.data(), output.data())
                == 0)
            result = std::move(output);
        mbedtls_platform_zeroize(iv, sizeof iv);
    }
    // Neither the schedule nor the key outlives the message.
    mbedtls_blowfish_free(&context);
    mbedtls_platform_zeroize(key.data(), key.size());
    return result;
}
