/*
 * Answers the client driver by passing each request on to the application object it was built
 * with. Sending, server versions and connection texts go through the connection manager; device
 * ids and parent hubs come from the application's device records. Nothing is cached here, so every
 * answer reflects the state at the time of the call.
 */
#include "LocalApplicationDriverServices.h"

#include "ConnectionManager.h"
#include "ConnectionState.h"
#include "LocalApplication.h"
#include "Message.h"

LocalApplicationDriverServices::LocalApplicationDriverServices(LocalApplication& application)
    : application_(application)
{
}

// The connection manager exists from the start-up until the end of the
// shut-down, which deletes it only after the driver has stopped; before
// the start-up there is no connection to name.

bool LocalApplicationDriverServices::sendToConnection(
    std::uint16_t connectionId, std::unique_ptr<Message>& message)
{
    // Read once into a local, so the test and the call use the same pointer. Without a manager the
    // message is left with the caller, who still owns it.
    ConnectionManager* manager = application_.connectionManager;
    return manager && manager->sendToConnection(connectionId, message);
}

bool LocalApplicationDriverServices::getServerVersion(
    std::uint16_t connectionId, std::uint8_t* major, std::uint8_t* minor, std::uint8_t* revision)
{
    ConnectionManager* manager = application_.connectionManager;
    return manager && manager->getServerVersion(connectionId, major, minor, revision);
}

wxString LocalApplicationDriverServices::getConnectionText(std::uint16_t connectionId)
{
    ConnectionManager* manager = application_.connectionManager;
    return manager ? manager->getConnectionText(connectionId) : wxString();
}

bool LocalApplicationDriverServices::traceMsgs() const
{
    return application_.traceMsgs.load();
}

bool LocalApplicationDriverServices::lookupDeviceIdsByAddress(std::uint16_t connectionId,
    std::uint32_t address, std::uint16_t* idVendor, std::uint16_t* idProduct, wxString* deviceSerial)
{
    bool found = false;
    // The flag, not the text, tells a miss from a device whose serial is empty; the caller's
    // serial is overwritten only on a hit.
    const wxString serial
        = application_.lookupDeviceIdsByAddress(connectionId, address, idVendor, idProduct, &found);
    if (found)
        *deviceSerial = serial;
    return found;
}

bool LocalApplicationDriverServices::lookupParentHub(
    std::uint16_t connectionId, std::uint32_t address, ParentHub* hub)
{
    const auto device = application_.registry().findReportedDevice(connectionId, address);
    // On a miss the caller's hub keeps whatever it held before.
    if (!device)
        return false;
    hub->port = device->parentHubPort;
    hub->address = device->parentHubAddress;
    hub->containerID = device->parentHubContainerID;
    hub->containerIDPrefix = device->parentHubContainerIDPrefix;
    return true;
}
