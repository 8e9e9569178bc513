#include "DeviceFunctions.h"

#include "UsbDescriptorWalker.h"
#include "UsbDescriptors.h"

DeviceFunctions DeviceFunctions::of(std::span<const std::uint8_t> configuration)
{
    namespace D = UsbDescriptor;
    DeviceFunctions functions;
    UsbDescriptorWalker walker(configuration);
    for (auto interface = walker.nextOfType(D::kInterface); !interface.empty();
         interface = walker.nextOfType(D::kInterface)) {
        if (interface.size() < D::kInterfaceLength)
            continue;
        const std::uint8_t interfaceClass = interface[D::Interface::kClass];
        const std::uint8_t subclass = interface[D::Interface::kSubClass];
        if (interfaceClass == D::kMassStorageClass)
            functions.massStorage = true;
        // A modem's control interface, or its data interface alone, as some
        // devices declare only that one: both are one serial port.
        if ((interfaceClass == D::kCommunicationsClass && subclass == D::kAbstractControlSubclass)
            || interfaceClass == D::kCommunicationsDataClass)
            functions.serial = true;
        if (interfaceClass == D::kVideoClass)
            functions.video = true;
    }
    return functions;
}
