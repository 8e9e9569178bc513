#include "OSXOSEventHelper.h"

#include "HidRegistry.h"

std::uint8_t OSXOSEventHelper::findVirtualPortUSBAddress(const HidService& service)
{
    return HidRegistry::instance().virtualPortAddress(service);
}
