#pragma once

#include <cstdint>

#include <wx/object.h>

// The USB client driver as the rest of the application sees it: the object
// that presents used remote devices to the local operating system. The
// application keeps at most one, in its client-driver slot, made on the
// first use of a device and deleted through this base at shut-down.
//
// Threads: every call here comes from the main thread.
class ClientDriver : public wxObject {
public:
    ~ClientDriver() override = default;

    // Attaches the driver to the operating system and starts its thread;
    // false when it cannot, and the application then destroys the driver.
    virtual bool bindToDriver() = 0;
    // Stops the driver's thread and removes what it presented to the
    // operating system.
    virtual void shutdownDriver() = 0;
    // Called before the request to stop using a device goes to its server,
    // and waited for: the device is still attached, so local users of it
    // (mounted disks) can be released while that is still orderly. Nothing
    // to do for a driver that presents no such devices.
    virtual void beforeDeviceUnbind(std::uint32_t address, std::uint16_t connectionId) { }
};
