#pragma once

#include <cstddef>
#include <string>

#include <wx/string.h>

// The files the program carries inside itself (the language table, the user
// interface resources and the icons), served by name.

// The contents of the embedded file of that name, compared exactly (case
// matters); the empty text when there is none. Texts (".txt", ".xrc") are
// decoded from UTF-8; every other file comes back with one character per
// byte, as embeddedBytesToString gives it.
[[nodiscard]] wxString getEmbeddedFile(const wxString& name);

// One character per byte, each character's code being the byte's value
// (ISO-8859-1), so that any byte sequence survives the trip through a text.
[[nodiscard]] wxString embeddedBytesToString(const unsigned char* bytes, std::size_t length);

// The inverse of embeddedBytesToString: the bytes of the characters' codes.
// Empty when a character lies above U+00FF, which no byte can stand for.
[[nodiscard]] std::string embeddedStringToBytes(const wxString& text);
