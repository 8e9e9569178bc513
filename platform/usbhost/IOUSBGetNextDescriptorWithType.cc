#include "IOUSBGetNextDescriptorWithType.h"

#include <cstddef> // for std::size_t

namespace {

constexpr std::uint8_t kConfigurationDescriptor = 2;
constexpr std::size_t kConfigurationHeaderLength = 4; // bLength, bDescriptorType, wTotalLength

} // namespace

const IOUSBDescriptorHeader* IOUSBGetNextDescriptorWithType(
    const IOUSBDescriptorHeader* configurationDescriptor, const IOUSBDescriptorHeader* current,
    std::uint8_t type)
{
    if (!configurationDescriptor || configurationDescriptor->bDescriptorType != kConfigurationDescriptor
        || configurationDescriptor->bLength < kConfigurationHeaderLength)
        return nullptr;
    const auto* block = reinterpret_cast<const std::uint8_t*>(configurationDescriptor);
    const std::size_t total = static_cast<std::size_t>(block[2]) | (static_cast<std::size_t>(block[3]) << 8);
    std::size_t offset = 0;
    if (current) {
        const auto* at = reinterpret_cast<const std::uint8_t*>(current);
        if (at < block || static_cast<std::size_t>(at - block) >= total)
            return nullptr;
        offset = static_cast<std::size_t>(at - block);
    }
    // Step over the current descriptor, then look at each following one;
    // every step checks the remaining room, never a pointer past the end.
    for (;;) {
        if (total - offset < 2)
            return nullptr;
        const std::uint8_t length = block[offset];
        if (length == 0 || total - offset < length)
            return nullptr;
        offset += length;
        if (total - offset < 2)
            return nullptr;
        const auto* next = reinterpret_cast<const IOUSBDescriptorHeader*>(block + offset);
        if (next->bLength == 0 || total - offset < next->bLength)
            return nullptr;
        if (next->bDescriptorType == type)
            return next;
    }
}
