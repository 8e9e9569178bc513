#include "IOUSBGetNextDescriptorWithType.h"

#include <cstddef> // for std::size_t
#include <span>

#include "UsbDescriptorWalker.h"
#include "UsbDescriptors.h"

const IOUSBDescriptorHeader* IOUSBGetNextDescriptorWithType(
    const IOUSBDescriptorHeader* configurationDescriptor, const IOUSBDescriptorHeader* current,
    std::uint8_t type)
{
    namespace C = UsbDescriptor::Configuration;
    if (!configurationDescriptor || configurationDescriptor->bDescriptorType != UsbDescriptor::kConfiguration
        || configurationDescriptor->bLength < C::kTotalLengthEnd)
        return nullptr;
    // The system's call takes bare pointers; the walk itself is the one
    // every reader of descriptors uses, bounded by wTotalLength.
    const auto* start = reinterpret_cast<const std::uint8_t*>(configurationDescriptor);
    const std::size_t total
        = static_cast<std::size_t>(start[C::kTotalLength]) | (static_cast<std::size_t>(start[C::kTotalLength + 1]) << 8);
    const std::span<const std::uint8_t> block(start, total);
    std::size_t offset = 0;
    if (current) {
        const auto* at = reinterpret_cast<const std::uint8_t*>(current);
        if (at < start || static_cast<std::size_t>(at - start) >= total)
            return nullptr;
        offset = static_cast<std::size_t>(at - start);
    }
    UsbDescriptorWalker walker(block, offset);
    // Step over the current descriptor, then look for the type after it.
    if (walker.next().empty())
        return nullptr;
    const std::span<const std::uint8_t> found = walker.nextOfType(type);
    return found.empty() ? nullptr : reinterpret_cast<const IOUSBDescriptorHeader*>(found.data());
}
