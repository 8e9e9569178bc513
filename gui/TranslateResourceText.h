#pragma once

#include <wx/string.h>

// The resource text with the language keys it holds replaced by their texts
// in the block of the given code of a language table ("KEY<TAB>=text" lines
// after a line that is the code, up to the first line without "=").
//
// Only whole keys are replaced: each run of key characters (letters, digits
// and "_") in the resource is looked up once, and a text put in is never
// searched again. Some keys begin other keys ("AUTO_USE_OFF" and
// "AUTO_USE_OFF_FOR_HUB"), and a text may contain a word that is a key;
// replacing key after key over the whole resource would break both. Texts
// are escaped for XML, since one "&" or "<" in any language would stop
// every window from loading.
//
// A code that heads no block returns the resource unchanged, so the windows
// show the keys themselves.
[[nodiscard]] wxString translateResourceText(
    const wxString& resource, const wxString& languageTable, const wxString& languageCode);
