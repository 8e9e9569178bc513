#pragma once

#include <optional>
#include <string>

#include <wx/string.h>

// The form in which a device password travels to the server: the MD5 digest
// of its UTF-8 bytes as 32 lowercase hexadecimal digits. The server compares
// digests; the password itself never goes on the wire.
[[nodiscard]] std::string passwordDigest(const wxString& password);

// A device password as the use-with-password request needs it: the user
// name (empty when the server asks for none) and the digest.
struct DevicePasswordDigest {
    wxString userName;
    std::string digest;
};

// The text a user types for a protected device is the password, or a user
// name, a backslash and the password (the first backslash separates; the
// password may hold further ones). The client keeps a password it saves in
// its digest form instead, marked by kDevicePasswordDigestMarker:
// "{MD5}" [user name "\"] 32 lowercase hex digits. Such a text carries
// everything the request sends, and the password cannot be read back from
// it.
inline constexpr const char* kDevicePasswordDigestMarker = "{MD5}";

// The saved form of a typed text.
[[nodiscard]] wxString devicePasswordDigestForm(const wxString& typed);

// The digest and user name of a text in saved form; nothing when the text
// is not one (a text typed by the user or written in clear by hand).
[[nodiscard]] std::optional<DevicePasswordDigest> parseDevicePasswordDigestForm(const wxString& text);

// What the request sends for either kind of text.
[[nodiscard]] DevicePasswordDigest devicePasswordDigest(const wxString& text);
