#pragma once

#include <memory>

#include <wx/event.h>

#include "OsDeviceBoundEventPayload.h"

class Application;

// What the KVM controller makes for the devices it drives: the dongle
// objects, the keyboard pass-through and the hub manager. Each is an event
// handler the controller owns and destroys; a factory may make nothing for
// a device (null), and the controller still keeps the device's record.
// Main thread.
class KVMDeviceFactory {
public:
    virtual ~KVMDeviceFactory() = default;

    [[nodiscard]] virtual std::unique_ptr<wxEvtHandler> makeEmulatorDongle(
        const OsDeviceBoundEventPayload& device, Application& application)
        = 0;
    [[nodiscard]] virtual std::unique_ptr<wxEvtHandler> makeATXDongle(const OsDeviceBoundEventPayload& device)
        = 0;
    [[nodiscard]] virtual std::unique_ptr<wxEvtHandler> makeKeyboardPassthrough(
        const OsDeviceBoundEventPayload& device)
        = 0;
    [[nodiscard]] virtual std::unique_ptr<wxEvtHandler> makeHubManager(Application& application) = 0;

protected:
    KVMDeviceFactory() = default;
};
