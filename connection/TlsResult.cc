/*
 * Turns an Mbed TLS result code into a retry decision, text or an unsigned number, keeping no
 * state.
 */
#include "TlsResult.h"

#include <mbedtls/error.h>
#include <mbedtls/ssl.h> // for MBEDTLS_ERR_SSL_WANT_READ, MBEDTLS_ERR_SSL_WANT_WRITE

namespace TlsResult {

bool isRetry(int result)
{
    return result == MBEDTLS_ERR_SSL_WANT_READ || result == MBEDTLS_ERR_SSL_WANT_WRITE;
}

wxString libraryText(int result)
{
    char text[255] = {};
    mbedtls_strerror(result, text, sizeof text);
    return wxString::FromUTF8(text);
}

unsigned magnitude(int result)
{
    // Subtracting as unsigned keeps INT_MIN defined, where -result would overflow; -16 gives 16.
    return result < 0 ? 0u - static_cast<unsigned>(result) : static_cast<unsigned>(result);
}

} // namespace TlsResult
