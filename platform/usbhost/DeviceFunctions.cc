#include "DeviceFunctions.h"

#include "UsbDescriptorWalker.h"
#include "UsbDescriptors.h"

DeviceFunctions DeviceFunctions::of(std::span<const std::uint8_t> configuration)
{
    namespace D = UsbDescriptor;
    DeviceFunctions functions;
    // The data interface being walked, alternate setting 0, and the bulk
    // endpoints it declared so far.
    bool inDataInterface = false;
    std::uint8_t dataIn = 0;
    std::uint8_t dataOut = 0;
    const auto takeDataEndpoints = [&] {
        if (functions.serialDataIn == 0 && dataIn != 0 && dataOut != 0) {
            functions.serialDataIn = dataIn;
            functions.serialDataOut = dataOut;
        }
        dataIn = dataOut = 0;
    };
    UsbDescriptorWalker walker(configuration);
    for (auto descriptor = walker.next(); !descriptor.empty(); descriptor = walker.next()) {
        if (descriptor[1] == D::kEndpoint) {
            if (!inDataInterface || descriptor.size() < D::kEndpointLength)
                continue;
            const std::uint8_t address = descriptor[D::Endpoint::kAddress];
            if ((descriptor[D::Endpoint::kAttributes] & D::Endpoint::kTransferTypeMask) != D::Endpoint::kTransferTypeBulk)
                continue;
            std::uint8_t& slot = (address & D::kDirectionIn) != 0 ? dataIn : dataOut;
            if (slot == 0)
                slot = address;
            continue;
        }
        if (descriptor[1] != D::kInterface)
            continue;
        takeDataEndpoints();
        inDataInterface = false;
        if (descriptor.size() < D::kInterfaceLength)
            continue;
        const std::uint8_t interfaceClass = descriptor[D::Interface::kClass];
        const std::uint8_t subclass = descriptor[D::Interface::kSubClass];
        if (interfaceClass == D::kMassStorageClass)
            functions.massStorage = true;
        // A modem's control interface, or its data interface alone, as some
        // devices declare only that one: both are one serial port.
        if ((interfaceClass == D::kCommunicationsClass && subclass == D::kAbstractControlSubclass)
            || interfaceClass == D::kCommunicationsDataClass)
            functions.serial = true;
        if (interfaceClass == D::kVideoClass)
            functions.video = true;
        inDataInterface
            = interfaceClass == D::kCommunicationsDataClass && descriptor[D::Interface::kAlternateSetting] == 0;
    }
    takeDataEndpoints();
    return functions;
}
