// Fuzz target: Base58 text comes from the configuration file and from the
// local interface. Decoding any text into the identifier and PIN widths
// must stay inside the buffer, and a decoded value must encode back to
// text that decodes to the same bytes.

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "Base58.h"

namespace {

void decodeAndRoundTrip(std::string_view text, std::size_t width)
{
    std::vector<std::uint8_t> value(width);
    if (!base58DecodeFixed(text, value))
        return;
    const std::string again = base58Encode(value);
    std::vector<std::uint8_t> back(width);
    if (!base58DecodeFixed(again, back) || back != value)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    decodeAndRoundTrip(text, 16);
    decodeAndRoundTrip(text, 4);
    // The encoder over the raw bytes, into a buffer of exactly the size it
    // asks for.
    std::size_t needed = 0;
    base58Encode(nullptr, &needed, data, size);
    std::vector<char> out(needed);
    std::size_t room = out.size();
    if (!base58Encode(out.data(), &room, data, size) || room != needed)
        std::abort();
    return 0;
}
