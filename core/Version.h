#pragma once

#include <wx/string.h>

// Whether version a is older than version b, both dotted as "major.minor.
// revision"; the dialogs use it to decide what a server supports.
//
// Each text is cut at its first and its last ".": major before the first,
// minor between the two (after the only "." when there is one), revision
// after the last; a part that has no "." to end it is the whole text. So
// "5.9" reads as 5, 9, 9, "6" as 6, 6, 6 and "1.2.3.4" as 1, 2, 4. Each part
// is its leading integer as atoi() reads it (no digits give 0); digits beyond
// 64 bits count as the 64-bit limit, so a huge part still compares as huge.
// Majors decide first, then minors, then revisions.
[[nodiscard]] bool isVersionLessThan(const wxString& a, const wxString& b);
