#pragma once

#include <cstddef>
#include <cstdint>

#include <wx/event.h>
#include <wx/object.h>

#include "BusBindings.h"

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
    // How many remote devices are attached to the local system now, read
    // under the driver's own lock; the exit request asks the user first
    // when this is not 0.
    [[nodiscard]] virtual std::size_t boundDeviceCount() const = 0;

    // Debug mode switched (BUS_SET_DRIVER_DEBUG_MODE, SetDebugLevelPayload):
    // while it is on, the driver frames its trace in the system log with
    // the payload's marker followed by ", 1" and, at the end, ", 0".
    virtual void handleSetDebugLevel(wxThreadEvent& event) = 0;
    // A driver command of the user (BUS_DRIVER_CUSTOM_COMMAND, text in the
    // event's string).
    virtual void handleDriverCommand(wxThreadEvent& event) = 0;

    // The driver's step of the shut-down chain (BUS_SHUTDOWN_DRIVER): drops
    // the driver's bus handlers, stops it, and hands on to the connections,
    // so that the devices are released before their servers go away.
    void handleShutdown(wxThreadEvent& event);

    // The driver's handlers on the application object; whoever makes the
    // driver binds them here, and the driver's shut-down step drops them.
    BusBindings& bindings() { return bindings_; }

private:
    BusBindings bindings_;
};
