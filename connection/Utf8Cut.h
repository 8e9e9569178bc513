#pragma once

#include <cstddef> // for std::size_t
#include <string_view>

// The longest start of a UTF-8 text that fits in maxBytes without splitting
// a character: fixed-width text fields of server messages hold at most that
// many bytes, and a server that meets half a character shows it as garbage
// or rejects the whole text. A text that fits is returned whole.
[[nodiscard]] std::string_view cutUtf8(std::string_view utf8, std::size_t maxBytes);
