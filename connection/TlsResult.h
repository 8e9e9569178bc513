#pragma once

#include <wx/string.h>

// What an Mbed TLS result code says, for the transports' log lines and
// their retry loops. The library's codes are negative; the log lines show
// them as "-0x%04x" of their magnitude.
namespace TlsResult {

// The library asks for the same call again once the socket or channel can
// read or write.
[[nodiscard]] bool isRetry(int result);
// The library's own text for the code.
[[nodiscard]] wxString libraryText(int result);
// The code without its sign.
[[nodiscard]] unsigned magnitude(int result);

} // namespace TlsResult
