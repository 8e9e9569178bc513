#pragma once

#include <string>

#include <wx/string.h>

// The form in which a device password travels to the server: the MD5 digest
// of its UTF-8 bytes as 32 lowercase hexadecimal digits. The server compares
// digests; the password itself never goes on the wire.
[[nodiscard]] std::string passwordDigest(const wxString& password);
