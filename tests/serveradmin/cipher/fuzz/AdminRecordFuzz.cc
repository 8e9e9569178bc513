// The administration record reader on any bytes: it reads a record that
// holds together and refuses the rest, never reading past the input.

#include <cstddef>
#include <cstdint>
#include <span>

#include "AdminRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto record = AdminRecord::decode(std::span<const std::uint8_t>(data, size));
    if (record) {
        // What was read writes back to the bytes it came from.
        const auto again = AdminRecord::decode(record->encode());
        if (!again || again->first != record->first || again->second != record->second
            || again->third != record->third)
            __builtin_trap();
    }
    return 0;
}
