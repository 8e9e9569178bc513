#pragma once

#include <cstdint>

#include <wx/string.h>

// Server entries come either as "host:port" text or as a Skylane address, an
// identifier and a PIN joined by one "-". These tell them apart and take the
// first kind apart; they touch nothing but their arguments.

// True for text of 21 to 29 characters with no ":" and no "." that holds
// exactly one "-". Nothing is trimmed first.
[[nodiscard]] bool isSkylaneAddress(const wxString& text);

// Splits "host:port" text, IPv6 addresses included, after trimming white
// space from both ends:
//   "[::1]:1234" gives "[::1]" (brackets kept) and 1234; "[::1]" alone, a
//   bare IPv6 address such as "fe80::1:7575" (two or more ":") and a text
//   without ":" give the whole text and defaultPort.
// The port is the leading decimal integer after the ":" as strtol() reads
// it, stored with no range test ("70000" stays 70000, "-1" gives -1), so
// callers that connect must refuse what is not a port. Where the text after
// the ":" has no digits ("host:", "host:http") the port is 0, which is no
// port, so such a mistyped entry is refused there rather than quietly sent to
// the default port. A number beyond the 32-bit range gives the nearest 32-bit
// limit rather than its low bits, which could land on a valid port.
// The host is not trimmed again: a blank before the ":" stays in it.
void splitHostPort(const wxString& text, wxString& host, std::int32_t& port, std::int32_t defaultPort);
