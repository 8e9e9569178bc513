/*
 * Makes the dongle objects and the hub manager, and builds two lookups that lead from a connection
 * and an address to what the application core knows of a device. Both lookups are closures over a
 * plain pointer into the application, so they must not be called once it is gone. The cast to the
 * core's type is done once, when a closure is made.
 */
#include "DongleDeviceFactory.h"

#include "ATXDongle.h"
#include "ClientDriver.h"
#include "EmulatorDongle.h"
#include "HubManager.h"
#include "KeyboardPassthrough.h"
#include "LocalApplication.h"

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

HubManager::DeviceIds DongleDeviceFactory::deviceListOf(Application& application)
{
    // The device list is the application core's; a front end has none.
    auto* local = dynamic_cast<LocalApplication*>(&application);
    return [local](std::uint16_t connectionId,
               std::uint32_t address) -> std::optional<std::pair<std::uint16_t, std::uint16_t>> {
        if (!local)
            return std::nullopt;
        bool found = false;
        std::uint16_t idVendor = 0;
        std::uint16_t idProduct = 0;
        // The return value is dropped: found alone decides whether the ids are handed on, so ids
        // of 0 never stand for a missing device.
        static_cast<void>(
            local->lookupDeviceIdsByAddress(connectionId, address, &idVendor, &idProduct, &found));
        if (!found)
            return std::nullopt;
        return std::make_pair(idVendor, idProduct);
    };
}

KVMIP::DevicePorts DongleDeviceFactory::driverPortsOf(Application& application)
{
    auto* local = dynamic_cast<LocalApplication*>(&application);
    // clientDriver is read at each call, so a closure made before the driver gives ports once the
    // driver exists.
    return [local](std::uint16_t connectionId, std::uint32_t address) -> std::uint16_t {
        // The driver is made on the first use of a device.
        if (!local || !local->clientDriver)
            return 0;
        // A device without a port gives 0 too, like a missing driver.
        return local->clientDriver->devicePort(connectionId, address).value_or(0);
    };
}

std::unique_ptr<wxEvtHandler> DongleDeviceFactory::makeHubManager(Application& application)
{
    return std::make_unique<HubManager>(application, deviceListOf(application));
}
