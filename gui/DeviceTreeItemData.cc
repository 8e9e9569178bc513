/*
 * Copies the record of a device tree item, either from another record or from a DeviceEvent. Both
 * ways go field by field through lists kept by hand, so a new member has to be added to each list
 * it belongs in, or it silently keeps its old value. Copy construction goes through the assignment
 * operator, while an event arrives through assign, which also compares the old state with the new
 * before overwriting it.
 */
#include "DeviceTreeItemData.h"

DeviceTreeItemData::DeviceTreeItemData()
    : TreeItemData(kDevice)
{
}

// The toolkit's part (which item the record belongs to) is not copied: a
// copy attached to nothing must not claim the original's item.
DeviceTreeItemData::DeviceTreeItemData(const DeviceTreeItemData& other)
    : TreeItemData(kDevice)
{
    *this = other;
}

// The base class's assignment is deliberately not called: the target stays attached to its own
// tree item and takes over only the device's data.
DeviceTreeItemData& DeviceTreeItemData::operator=(const DeviceTreeItemData& other)
{
    if (this == &other)
        return *this;
    vendor = other.vendor;
    product = other.product;
    idVendor = other.idVendor;
    idProduct = other.idProduct;
    address = other.address;
    connectionId = other.connectionId;
    state = other.state;
    connectionUUID = other.connectionUUID;
    boundConnectionUUID = other.boundConnectionUUID;
    boundConnectionIp = other.boundConnectionIp;
    boundConnectionIp6 = other.boundConnectionIp6;
    boundClientHostname = other.boundClientHostname;
    serverSerial = other.serverSerial;
    serverName = other.serverName;
    serverInterfaceName = other.serverInterfaceName;
    deviceSerial = other.deviceSerial;
    nickname = other.nickname;
    clientId = other.clientId;
    numConfigurations = other.numConfigurations;
    numInterfacesInFirstConfiguration = other.numInterfacesInFirstConfiguration;
    firstInterfaceClass = other.firstInterfaceClass;
    firstInterfaceSubClass = other.firstInterfaceSubClass;
    firstInterfaceProtocol = other.firstInterfaceProtocol;
    hideClientInfo = other.hideClientInfo;
    badSerial = other.badSerial;
    // These local texts are copied between records, whereas assign has no source for them in an
    // event.
    comPortNames = other.comPortNames;
    videoDeviceName = other.videoDeviceName;
    note = other.note;
    parentHubPort = other.parentHubPort;
    parentHubAddress = other.parentHubAddress;
    parentHubContainerID = other.parentHubContainerID;
    parentHubContainerIDPrefix = other.parentHubContainerIDPrefix;
    containerID = other.containerID;
    containerIDPrefix = other.containerIDPrefix;
    numPorts = other.numPorts;
    event = other.event;
    return *this;
}

void DeviceTreeItemData::assign(const DeviceEvent& e)
{
    vendor = e.vendor;
    product = e.product;
    idVendor = e.idVendor;
    idProduct = e.idProduct;
    address = e.address;
    connectionId = e.connectionId;
    serverSerial = e.serverSerial;
    serverName = e.serverName;
    serverInterfaceName = e.serverInterfaceName;
    deviceSerial = e.deviceSerial;

    // A change of user keeps the ports (they are still ours until the
    // device is released); only the end of use takes them away.
    const bool wasInUse = (state & DeviceEvent::kStateBound) != 0;
    // Only the bound bit counts, so other state bits may change freely. Bound to bound under
    // another client gives true and true and keeps the ports; bound to unbound gives true and
    // false and clears them; unbound to bound clears nothing.
    const bool isInUse = (e.state & DeviceEvent::kStateBound) != 0;
    if (wasInUse && !isInUse)
        comPortNames.clear();

    // Must come after the comparison above: stored earlier, the old state would be lost, both
    // flags would be equal and the ports would never be cleared.
    state = e.state;
    boundConnectionIp = e.boundConnectionIp;
    boundClientHostname = e.boundClientHostname;
    nickname = e.nickname;
    clientId = e.clientId;
    numConfigurations = e.numConfigurations;
    numInterfacesInFirstConfiguration = e.numInterfacesInFirstConfiguration;
    firstInterfaceClass = e.firstInterfaceClass;
    firstInterfaceSubClass = e.firstInterfaceSubClass;
    firstInterfaceProtocol = e.firstInterfaceProtocol;
    hideClientInfo = e.hideClientInfo;
    badSerial = e.badSerial;
    boundConnectionIp6 = e.boundConnectionIp6;
    connectionUUID = e.connectionUUID;
    boundConnectionUUID = e.boundConnectionUUID;
    parentHubPort = e.parentHubPort;
    parentHubAddress = e.parentHubAddress;
    parentHubContainerID = e.parentHubContainerID;
    parentHubContainerIDPrefix = e.parentHubContainerIDPrefix;
    containerID = e.containerID;
    containerIDPrefix = e.containerIDPrefix;
    numPorts = e.numPorts;
    // Keeps the event whole beside the fields taken from it; a later direct change to a field does
    // not reach this copy.
    event = e;
}
