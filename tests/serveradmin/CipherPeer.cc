/*
 * Runs the administration cipher through a separate Python script, so that tests hold bytes the
 * client's own cipher did not make. The two password functions derive the key with
 * AdminCipher::keyOf and go through peerCipher, which hands key, initialisation vector and data to
 * the script as hexadecimal arguments and turns the hexadecimal line it prints back into bytes.
 */
#include "CipherPeer.h"

#include <gtest/gtest.h>

#include "AdminCipher.h"
#include "ChildProcess.h"

namespace {

// The initialisation vector, least significant byte first.
constexpr const char* kPeerIv = "608e2f9b4d1a5e3c";

std::string hexOf(std::span<const std::uint8_t> bytes)
{
    static const char* const digits = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t byte : bytes) {
        // High digit first, two digits a byte: 0x0A gives "0a", which keeps the pairs aligned for
        // the reader.
        out += digits[byte >> 4];
        out += digits[byte & 0x0F];
    }
    return out;
}

} // namespace

std::vector<std::uint8_t> peerCipher(
    bool encipher, const std::vector<std::uint8_t>& key, std::span<const std::uint8_t> data)
{
    ChildProcess python({ "/usr/bin/python3", QV_CIPHER_PEER_DIR "/blowfish_cfb.py",
        encipher ? "encipher" : "decipher", hexOf(key), kPeerIv, hexOf(data) });
    // A failed run is recorded with the script's output, but does not leave the function.
    EXPECT_EQ(python.wait(), 0) << python.output();
    const std::string line = python.output();
    std::vector<std::uint8_t> bytes;
    // Stops at the line break. The test of n + 1 keeps a lone last digit from being read as a
    // pair: "608e" and a line break give 0x60 and 0x8E.
    for (std::size_t n = 0; n + 1 < line.size() && line[n] != '\n'; n += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(line.substr(n, 2), nullptr, 16)));
    return bytes;
}

std::vector<std::uint8_t> peerEncipher(const std::string& password, const std::string& text)
{
    const std::vector<std::uint8_t> clear(text.begin(), text.end());
    return peerCipher(true, AdminCipher::keyOf(password), clear);
}

std::vector<std::uint8_t> peerDecipher(const std::string& password, std::span<const std::uint8_t> data)
{
    return peerCipher(false, AdminCipher::keyOf(password), data);
}
