#pragma once

#include "HubManager.h"
#include "KVMIP.h"
#include "KVMDeviceFactory.h"

// The program's factory: the serial dongles, the keyboard pass-through and
// the hub manager, which finds the devices in the application core's list.
class DongleDeviceFactory : public KVMDeviceFactory {
public:
    std::unique_ptr<wxEvtHandler> makeEmulatorDongle(
        const OsDeviceBoundEventPayload& device, Application& application) override;
    std::unique_ptr<wxEvtHandler> makeATXDongle(const OsDeviceBoundEventPayload& device) override;
    std::unique_ptr<wxEvtHandler> makeKeyboardPassthrough(const OsDeviceBoundEventPayload& device) override;
    std::unique_ptr<wxEvtHandler> makeHubManager(Application& application) override;

    // The ids of a device as the application core's device list has them;
    // nothing for every device of an application without one.
    [[nodiscard]] static HubManager::DeviceIds deviceListOf(Application& application);
    // The virtual ports of the application core's client driver; 0 for
    // every device while it has none, and in a front end.
    [[nodiscard]] static KVMIP::DevicePorts driverPortsOf(Application& application);
};
