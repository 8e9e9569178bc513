#pragma once

#include "KVMDeviceFactory.h"

// The program's factory: the serial dongles and the keyboard pass-through.
// It makes no hub manager.
class DongleDeviceFactory : public KVMDeviceFactory {
public:
    std::unique_ptr<wxEvtHandler> makeEmulatorDongle(
        const OsDeviceBoundEventPayload& device, Application& application) override;
    std::unique_ptr<wxEvtHandler> makeATXDongle(const OsDeviceBoundEventPayload& device) override;
    std::unique_ptr<wxEvtHandler> makeKeyboardPassthrough(const OsDeviceBoundEventPayload& device) override;
    std::unique_ptr<wxEvtHandler> makeHubManager(Application& application) override;
};
