/*
 * Turns device password text into the user name and MD5 digest a request carries. Text in the
 * saved form is only taken apart, while any other text is split at its backslash and its password
 * hashed. The writer and the parser of the saved form share the same split, so what one builds the
 * other reads back.
 */
#include "PasswordDigest.h"

#include <array>
#include <cstdio>

#include <mbedtls/md5.h>
#include <mbedtls/platform_util.h> // for mbedtls_platform_zeroize

namespace {

constexpr std::size_t kDigestHexLength = 32;

// Splits at the first backslash: the user name before it, the rest after.
std::pair<wxString, wxString> splitUserName(const wxString& text)
{
    const int split = text.Find('\\');
    if (split == wxNOT_FOUND)
        return { wxString(), text };
    return { text.Left(static_cast<std::size_t>(split)), text.Mid(static_cast<std::size_t>(split) + 1) };
}

bool isLowerHexDigest(const wxString& text)
{
    if (text.length() != kDigestHexLength)
        return false;
    for (const wxUniChar c : text) {
        const bool digit = c >= '0' && c <= '9';
        const bool letter = c >= 'a' && c <= 'f';
        if (!digit && !letter)
            return false;
    }
    return true;
}

} // namespace

std::string passwordDigest(const wxString& password)
{
    const wxScopedCharBuffer utf8 = password.utf8_str();
    std::array<unsigned char, 16> digest {};
    mbedtls_md5_ret(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.length(), digest.data());
    std::string hex;
    hex.reserve(2 * digest.size());
    for (const unsigned char byte : digest) {
        char pair[3];
        // The zero padding keeps two digits per byte: 10 gives "0a", not "a", which would leave
        // the text short of the 32 digits that isLowerHexDigest requires.
        std::snprintf(pair, sizeof pair, "%02x", byte);
        hex += pair;
    }
    mbedtls_platform_zeroize(digest.data(), digest.size());
    return hex;
}

wxString devicePasswordDigestForm(const wxString& typed)
{
    const auto [userName, password] = splitUserName(typed);
    wxString form = kDevicePasswordDigestMarker;
    // Tests for the backslash, not for a non-empty name: "\pw" keeps its separator and parses back
    // to an empty user name.
    if (typed.Find('\\') != wxNOT_FOUND)
        form << userName << '\\';
    form << passwordDigest(password);
    return form;
}

std::optional<DevicePasswordDigest> parseDevicePasswordDigestForm(const wxString& text)
{
    wxString rest;
    if (!text.StartsWith(kDevicePasswordDigestMarker, &rest))
        return std::nullopt;
    auto [userName, digest] = splitUserName(rest);
    if (!isLowerHexDigest(digest))
        return std::nullopt;
    return DevicePasswordDigest { .userName = userName, .digest = digest.ToStdString() };
}

DevicePasswordDigest devicePasswordDigest(const wxString& text)
{
    // The saved form is tried first, since hashing it as a typed password would give a digest of
    // the digest text.
    if (auto saved = parseDevicePasswordDigestForm(text))
        return *saved;
    const auto [userName, password] = splitUserName(text);
    return DevicePasswordDigest { .userName = userName, .digest = passwordDigest(password) };
}
