#pragma once

#include <cstdint>

#include <wx/string.h>

// The C library's rules for reading text, which stored settings and typed-in
// server entries have always been read by. Kept in one place so that a port,
// a version part and a trimmed name agree on what counts as white space and
// where a number ends.

// The text without the white space isspace() knows in the C locale (blank,
// TAB, LF, VT, FF, CR) at either end; other Unicode spaces are kept.
[[nodiscard]] wxString trimBlanks(const wxString& text);

// The leading decimal integer as strtoll() reads it: white space, an optional
// sign, then digits up to the first other character. No digits give 0; a
// value beyond 64 bits gives the nearest 64-bit limit.
[[nodiscard]] std::int64_t leadingInteger(const wxString& text);
