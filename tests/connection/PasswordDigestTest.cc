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
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        EXPECT_EQ(passwordDigest(row.input), row.digest);
    }
}

TEST(PasswordDigestTest, digestsTheUtf8BytesOfThePassword)
{
    // "\u00e9" is the two bytes c3 a9 in UTF-8, not the one Latin-1 byte e9.
    const std::string digest = passwordDigest(wxString::FromUTF8("\xC3\xA9"));
    EXPECT_EQ(digest, "66ddcd97cfdeabb2f6fb8a999b4bc76f");
    EXPECT_NE(digest, "3406877694691ddd1dfb0aca54681407");
}

} // namespace
