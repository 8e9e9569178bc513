#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The administration cipher run by the encipherer written apart from the
// client's (cipher/peer/blowfish_cfb.py), under the key of a password or
// under a key given as it is.
std::vector<std::uint8_t> peerCipher(
    bool encipher, const std::vector<std::uint8_t>& key, std::span<const std::uint8_t> data);
std::vector<std::uint8_t> peerEncipher(const std::string& password, const std::string& text);
std::vector<std::uint8_t> peerDecipher(const std::string& password, std::span<const std::uint8_t> data);
