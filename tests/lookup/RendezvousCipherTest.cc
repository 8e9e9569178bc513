/*
 * Checks the datagram cipher against a ciphertext computed elsewhere, then checks that deciphering
 * restores the plaintext and that equal inputs give equal outputs. The tests build their input
 * from the same fixed key and plaintext helpers, because the expected ciphertext holds for that
 * pair alone.
 */
#include "RendezvousCipher.h"

#include <gtest/gtest.h>

namespace {

RendezvousDatagram::Bytes fromHex(const std::string& hex)
{
    // Takes two hex digits for each byte of the datagram. Text that runs out early makes substr or
    // stoul throw, so a truncated constant cannot pass as zeros.
    RendezvousDatagram::Bytes out {};
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    return out;
}

RendezvousDatagram::Key countingKey()
{
    RendezvousDatagram::Key key {};
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<std::uint8_t>(i);
    return key;
}

RendezvousDatagram::Bytes samplePlain()
{
    RendezvousDatagram::Bytes plain {};
    // Gives 3, 10, 17 and so on, wrapping at 256: byte 37 is 262 % 256 = 6.
    for (std::size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<std::uint8_t>((i * 7 + 3) % 256);
    return plain;
}

// Computed apart from this code, with another library's Blowfish in 64-bit
// cipher feedback, key bytes 0 to 31 and an IV of eight zero bytes.
const std::string kSampleCipherText = "0f882a639227664af04ed00c948b6feabd98dbf0e7df18e93c0526705630cc6c684246059798"
                                      "714e1730c845fd88954052a6ecf43db55c737601fcf51b59f1fffaac060ffd1a07eb2439b98f"
                                      "4b9db2649e6ad63b98180ec17efc";

TEST(RendezvousCipherTest, enciphersTheWholeDatagramAsAnotherImplementationDoes)
{
    // The cipher works in place, so the buffer holds the ciphertext after the call.
    RendezvousDatagram::Bytes datagram = samplePlain();
    ASSERT_EQ(RendezvousCipher::encipher(countingKey(), datagram), 0);
    EXPECT_EQ(datagram, fromHex(kSampleCipherText));
}

TEST(RendezvousCipherTest, deciphersBackAndStartsAfreshForEveryDatagram)
{
    RendezvousDatagram::Bytes first = samplePlain();
    RendezvousDatagram::Bytes second = samplePlain();
    ASSERT_EQ(RendezvousCipher::encipher(countingKey(), first), 0);
    ASSERT_EQ(RendezvousCipher::encipher(countingKey(), second), 0);
    EXPECT_EQ(first, second); // no state carried from one datagram to the next
    ASSERT_EQ(RendezvousCipher::decipher(countingKey(), first), 0);
    EXPECT_EQ(first, samplePlain());
}

TEST(RendezvousCipherTest, theInitialisationVectorIsEightZeroBytes)
{
    // The sample ciphertext was computed with this vector, so changing it breaks the comparison
    // above too.
    EXPECT_EQ(RendezvousCipher::kInitialisationVector, (std::array<std::uint8_t, 8> {}));
}

} // namespace
