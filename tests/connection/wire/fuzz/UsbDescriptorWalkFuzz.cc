// Fuzz target: the descriptor walker over any block a server or a device
// can send. Every descriptor it yields must lie inside the block and be
// exactly its bLength bytes, the walk must end, and a walk by type must
// find only what a plain walk finds.
//
// Input: byte 0 is the type looked for; the block follows.

#include <cstddef> // for std::size_t
#include <cstdint>
#include <cstdlib> // for std::abort
#include <vector>

#include "UsbDescriptorWalker.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t type = data[0];
    // A buffer of exactly the block's size, so a one-byte overread is an
    // AddressSanitizer report.
    const std::vector<std::uint8_t> block(data + 1, data + size);

    UsbDescriptorWalker all(block);
    std::vector<std::size_t> ofType;
    std::size_t steps = 0;
    for (auto descriptor = all.next(); !descriptor.empty(); descriptor = all.next()) {
        if (++steps > block.size() || descriptor.size() < 2 || descriptor.size() != descriptor[0]
            || all.offset() > block.size() || block.size() - all.offset() < descriptor.size()
            || descriptor.data() != block.data() + all.offset())
            std::abort();
        if (descriptor[1] == type)
            ofType.push_back(all.offset());
    }

    UsbDescriptorWalker byType(block);
    std::size_t found = 0;
    for (auto descriptor = byType.nextOfType(type); !descriptor.empty(); descriptor = byType.nextOfType(type)) {
        if (found >= ofType.size() || byType.offset() != ofType[found] || descriptor[1] != type)
            std::abort();
        ++found;
    }
    if (found != ofType.size() || byType.status() != all.status())
        std::abort();
    return 0;
}
