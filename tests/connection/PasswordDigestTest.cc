/*
 * Checks the MD5 digest of device passwords and the saved form "{MD5}" plus digest, optionally
 * with a user name and a backslash between the two. Typed text and saved form go through the same
 * devicePasswordDigest(), which must give equal results for both. Text that merely resembles the
 * saved form must be treated as a typed password.
 */
#include <gtest/gtest.h>

#include "PasswordDigest.h"

namespace {

TEST(PasswordDigestTest, matchesTheReferenceVectors)
{
    struct Row {
        const char* input;
        const char* digest;
    };
    // The test suite of the MD5 definition.
    const Row rows[] = {
        { "", "d41d8cd98f00b204e9800998ecf8427e" },
        { "a", "0cc175b9c0f1b6a831c399e269772661" },
        { "abc", "900150983cd24fb0d6963f7d28e17f72" },
        { "message digest", "f96b697d7cb7938d525a2f31aaf161d0" },
        { "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b" },
        { "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
            "d174ab98d277d9f5a5611c2c9f419d9f" },
        { "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
            "57edf4a22be3c955ac49da2e2107b67a" },
    };
    // The inputs run from empty to 80 characters, so the longer ones need more than one 64-byte
    // MD5 block.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        EXPECT_EQ(passwordDigest(row.input), row.digest);
    }
}

TEST(PasswordDigestTest, digestsTheUtf8BytesOfThePassword)
{
    // "\u00e9" is the two bytes c3 a9 in UTF-8, not the one Latin-1 byte e9.
    const std::string digest = passwordDigest(wxString::FromUTF8("\xC3\xA9"));
    // FromUTF8() makes one character of the two bytes, so the digest depends on passwordDigest()
    // encoding it as UTF-8 again.
    EXPECT_EQ(digest, "66ddcd97cfdeabb2f6fb8a999b4bc76f");
    EXPECT_NE(digest, "3406877694691ddd1dfb0aca54681407");
}

// A saved password carries exactly what the request sends, so re-sending
// it must put the same bytes on the wire as the password typed.
TEST(PasswordDigestTest, theSavedFormSendsWhatTheTypedTextWould)
{
    struct Row {
        const char* name;
        const char* typed;
        const char* savedForm;
        const char* userName;
    };
    // The text before the first backslash is the user name and stays readable; only the rest is
    // hashed. For me\a\b the user is "me" and the hashed password is a\b. With an empty user name
    // the saved form still keeps its backslash.
    const Row rows[] = {
        { "password only", "abc", "{MD5}900150983cd24fb0d6963f7d28e17f72", "" },
        { "user and password", "me\\abc", "{MD5}me\\900150983cd24fb0d6963f7d28e17f72", "me" },
        { "only the first backslash splits", "me\\a\\b", "{MD5}me\\2b28f46e64b4e84814aa8dc22ab1c36d", "me" },
        { "empty user name", "\\abc", "{MD5}\\900150983cd24fb0d6963f7d28e17f72", "" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const wxString savedForm = devicePasswordDigestForm(row.typed);
        EXPECT_EQ(savedForm, row.savedForm);
        const DevicePasswordDigest typed = devicePasswordDigest(row.typed);
        // Must recognise the marker and pass the digest on; hashing the saved form again would
        // give a different digest from the typed text.
        const DevicePasswordDigest saved = devicePasswordDigest(savedForm);
        EXPECT_EQ(saved.userName, row.userName);
        EXPECT_EQ(saved.userName, typed.userName);
        EXPECT_EQ(saved.digest, typed.digest);
    }
}

TEST(PasswordDigestTest, onlyAMarkerWithAWholeLowercaseDigestIsTheSavedForm)
{
    // Anything else is a text typed or written in clear: split and hashed.
    struct Row {
        const char* text;
        const char* userName;
        const char* password;
    };
    // In order: no digest, 31 digits, 33 digits, capitals in the digest, a marker in lower case, a
    // leading blank, and a marker followed by a user name but no digest. The last splits at its
    // backslash into the user "{MD5}me" and the password "xyz".
    const Row rows[] = {
        { "{MD5}", "", "{MD5}" },
        { "{MD5}900150983cd24fb0d6963f7d28e17f7", "", "{MD5}900150983cd24fb0d6963f7d28e17f7" },
        { "{MD5}900150983cd24fb0d6963f7d28e17f72a", "", "{MD5}900150983cd24fb0d6963f7d28e17f72a" },
        { "{MD5}900150983CD24FB0D6963F7D28E17F72", "", "{MD5}900150983CD24FB0D6963F7D28E17F72" },
        { "{md5}900150983cd24fb0d6963f7d28e17f72", "", "{md5}900150983cd24fb0d6963f7d28e17f72" },
        { " {MD5}900150983cd24fb0d6963f7d28e17f72", "", " {MD5}900150983cd24fb0d6963f7d28e17f72" },
        { "{MD5}me\\xyz", "{MD5}me", "xyz" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_FALSE(parseDevicePasswordDigestForm(row.text));
        const DevicePasswordDigest sent = devicePasswordDigest(row.text);
        EXPECT_EQ(sent.userName, row.userName);
        // The marker is hashed as part of the password here, so an incomplete saved form is not
        // shortened or repaired.
        EXPECT_EQ(sent.digest, passwordDigest(row.password));
    }
}

} // namespace
