#include "DongleDeviceFactory.h"

#include "ATXDongle.h"
#include "EmulatorDongle.h"
#include "KeyboardPassthrough.h"

std::unique_ptr<wxEvtHandler> DongleDeviceFactory::makeEmulatorDongle(
    const OsDeviceBoundEventPayload& device, Application& application)
{
    return std::make_unique<EmulatorDongle>(device, application);
}

std::unique_ptr<wxEvtHandler> DongleDeviceFactory::makeATXDongle(const OsDeviceBoundEventPayload& device)
{
    return std::make_unique<ATXDongle>(device);
}

std::unique_ptr<wxEvtHandler> DongleDeviceFactory::makeKeyboardPassthrough(
    const OsDeviceBoundEventPayload& device)
{
    return std::make_unique<KeyboardPassthrough>(device);
}

std::unique_ptr<wxEvtHandler> DongleDeviceFactory::makeHubManager(Application& /*application*/)
{
    return nullptr;
}
