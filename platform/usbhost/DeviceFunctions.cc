#include "DeviceFunctions.h"

#include <cstddef> // for std::size_t

namespace {

constexpr std::uint8_t kInterfaceDescriptor = 4;
constexpr std::size_t kInterfaceDescriptorLength = 9;

} // namespace

DeviceFunctions DeviceFunctions::of(std::span<const std::uint8_t> configuration)
{
    DeviceFunctions functions;
    const std::size_t size = configuration.size();
    for (std::size_t offset = 0;
         size - offset >= 2 && configuration[offset] >= 2 && size - offset >= configuration[offset];
         offset += configuration[offset]) {
        if (configuration[offset + 1] != kInterfaceDescriptor || configuration[offset] < kInterfaceDescriptorLength)
            continue;
        const std::uint8_t interfaceClass = configuration[offset + 5];
        const std::uint8_t subclass = configuration[offset + 6];
        if (interfaceClass == kMassStorageClass)
            functions.massStorage = true;
        // A modem's control interface, or its data interface alone, as some
        // devices declare only that one: both are one serial port.
        if ((interfaceClass == kCommunicationsClass && subclass == kAbstractControlSubclass)
            || interfaceClass == kCommunicationsDataClass)
            functions.serial = true;
        if (interfaceClass == kVideoClass)
            functions.video = true;
    }
    return functions;
}
