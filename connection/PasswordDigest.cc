#include "PasswordDigest.h"

#include <array>
#include <cstdio>

#include <mbedtls/md5.h>
#include <mbedtls/platform_util.h> // for mbedtls_platform_zeroize

std::string passwordDigest(const wxString& password)
{
    const wxScopedCharBuffer utf8 = password.utf8_str();
    std::array<unsigned char, 16> digest {};
    mbedtls_md5_ret(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.length(), digest.data());
    std::string hex;
    hex.reserve(2 * digest.size());
    for (const unsigned char byte : digest) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        hex += pair;
    }
    mbedtls_platform_zeroize(digest.data(), digest.size());
    return hex;
}
