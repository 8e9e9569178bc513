// The administration cipher against an encipherer written apart from it
// (Python's cryptography package), and its key as the password makes it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AdminCipher.h"
#include "ChildProcess.h"

namespace {

std::string hexOf(const std::vector<std::uint8_t>& bytes)
{
    static const char* const digits = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t byte : bytes) {
        out += digits[byte >> 4];
        out += digits[byte & 0x0F];
    }
    return out;
}

std::string repeated(const std::string& text, std::size_t times)
{
    std::string out;
    for (std::size_t n = 0; n < times; ++n)
        out += text;
    return out;
}

std::vector<std::uint8_t> bytesOf(const std::string& text)
{
    return { text.begin(), text.end() };
}

// The other encipherer's answer, in hex.
std::string independently(const char* direction, const std::string& keyHex, const std::string& dataHex)
{
    ChildProcess python({ "/usr/bin/python3", QV_CIPHER_PEER_DIR "/blowfish_cfb.py", direction, keyHex,
        "608e2f9b4d1a5e3c", dataHex });
    EXPECT_EQ(python.wait(), 0) << python.output();
    std::string line = python.output();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line;
}

TEST(AdminCipherTest, enciphersAndDeciphersAsAnIndependentBlowfishInCipherFeedback)
{
    struct Row {
        const char* name;
        std::string password;
        std::string keyHex; // empty: refused
    };
    const Row rows[] = {
        { "empty", "", "0000000000000000" },
        { "3 characters", "abc", "6162630000000000" },
        { "8 characters", "abcdefgh", "6162636465666768" },
        { "9 characters", "abcdefghi", "616263646566676869" },
        { "56 characters", std::string(56, 'k'), repeated("6b", 56) },
        { "57 characters", std::string(57, 'k'), "" },
        // Ten characters, twelve UTF-8 bytes: cut to ten.
        { "non-ASCII", "P\xC3\xA4sssw\xC3\xB6rd1", "50c3a473737377c3b672" },
    };
    const std::string message = "<?xml version=\"1.0\"?><resource>remote admin</resource> and a tail of 13";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string& keyHex = row.keyHex;
        if (keyHex.empty()) {
            EXPECT_FALSE(
                AdminCipher::apply(row.password, AdminCipher::Direction::Encipher, bytesOf(message)));
            EXPECT_FALSE(
                AdminCipher::apply(row.password, AdminCipher::Direction::Decipher, bytesOf(message)));
            continue;
        }
        EXPECT_EQ(hexOf(AdminCipher::keyOf(row.password)), keyHex);
        const auto enciphered
            = AdminCipher::apply(row.password, AdminCipher::Direction::Encipher, bytesOf(message));
        ASSERT_TRUE(enciphered);
        EXPECT_EQ(enciphered->size(), message.size());
        EXPECT_EQ(hexOf(*enciphered), independently("encipher", keyHex, hexOf(bytesOf(message))));
        // The other way: what the other encipherer made deciphers here.
        const std::string theirs = independently("encipher", keyHex, hexOf(bytesOf(message + "!")));
        std::vector<std::uint8_t> theirBytes;
        for (std::size_t n = 0; n + 1 < theirs.size(); n += 2)
            theirBytes.push_back(static_cast<std::uint8_t>(std::stoi(theirs.substr(n, 2), nullptr, 16)));
        const auto deciphered
            = AdminCipher::apply(row.password, AdminCipher::Direction::Decipher, theirBytes);
        ASSERT_TRUE(deciphered);
        EXPECT_EQ(std::string(deciphered->begin(), deciphered->end()), message + "!");
    }
}

TEST(AdminCipherTest, everyMessageStartsAfresh)
{
    const std::vector<std::uint8_t> first = bytesOf("same start, then one ending");
    const std::vector<std::uint8_t> second = bytesOf("same start, then another");
    const auto one = AdminCipher::apply("secret", AdminCipher::Direction::Encipher, first);
    const auto other = AdminCipher::apply("secret", AdminCipher::Direction::Encipher, second);
    ASSERT_TRUE(one && other);
    EXPECT_EQ(std::vector<std::uint8_t>(one->begin(), one->begin() + 17),
        std::vector<std::uint8_t>(other->begin(), other->begin() + 17));
    EXPECT_EQ(
        AdminCipher::apply("secret", AdminCipher::Direction::Encipher, {}), std::vector<std::uint8_t> {});
}

} // namespace
