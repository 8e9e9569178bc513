#pragma once

#include <wx/string.h>

class LanguageTable;

// The language of the user interface: texts of windows, menus and messages
// are looked up by key ("USE_MENU_ITEM") in the embedded table
// "language.txt" under the current language's code ("EN-US", "FR-FR", ...).

// The text of the key in the current language. A key the current block
// lacks is taken from a later block; a key that cannot be resolved comes
// back unchanged, so a missing text shows as its key. Until a language is
// set the code is empty, which finds the first block, "EN-US". Any thread.
[[nodiscard]] wxString translate(const wxString& key);

// Set once during start-up, from the command line or the configuration,
// before the threads that translate start; any thread may read it.
void setCurrentLanguage(const wxString& code);
[[nodiscard]] wxString currentLanguage();

// The table decoded from "language.txt", made on first use and never
// changed; the main window substitutes its texts into its resources.
[[nodiscard]] const LanguageTable& languageTable();
