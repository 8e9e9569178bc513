#pragma once

#include <wx/string.h>

// The user's documents folder, without a trailing separator: the one the
// desktop settings name (as the toolkit's standard paths read them), or
// "Documents" in the home folder when none is named, made if missing so a
// file can be written there at once.
[[nodiscard]] wxString userDocumentsDirectory();
