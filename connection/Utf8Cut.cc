#include "Utf8Cut.h"

namespace {

// Continuation bytes are 10xxxxxx; every other byte starts a character.
bool isContinuation(char byte)
{
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// A character has at most three continuation bytes.
constexpr std::size_t kMaxContinuationBytes = 3;

} // namespace

std::string_view cutUtf8(std::string_view utf8, std::size_t maxBytes)
{
    if (utf8.size() <= maxBytes)
        return utf8;
    // The first byte left out tells whether a character straddles the cut:
    // when it continues one, the cut moves back to where that character
    // starts. A run of continuation bytes longer than any character is not
    // UTF-8 and is cut where the width says.
    for (std::size_t steps = 0; steps <= kMaxContinuationBytes && steps <= maxBytes; ++steps) {
        const std::size_t end = maxBytes - steps;
        if (!isContinuation(utf8[end]))
            return utf8.substr(0, end);
    }
    return utf8.substr(0, maxBytes);
}
