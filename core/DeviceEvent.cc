#include "DeviceEvent.h"

#include <tuple> // for std::tie

namespace {

auto fields(const DeviceEvent& e)
{
    return std::tie(e.vendor, e.product, e.idVendor, e.idProduct, e.address, e.connectionId, e.state,
        e.serverSerial, e.serverName, e.serverInterfaceName, e.deviceSerial, e.connectionUUID,
        e.boundConnectionUUID, e.boundConnectionIp, e.boundConnectionIp6, e.boundClientHostname, e.nickname,
        e.clientId, e.numConfigurations, e.numInterfacesInFirstConfiguration, e.firstInterfaceClass,
        e.firstInterfaceSubClass, e.firstInterfaceProtocol, e.hideClientInfo, e.badSerial, e.parentHubPort,
        e.parentHubAddress, e.parentHubContainerID, e.parentHubContainerIDPrefix, e.containerID,
        e.containerIDPrefix, e.numPorts);
}

} // namespace

bool DeviceEvent::isInUseByThisClient() const
{
    return (state & kStateBound) != 0 && boundConnectionUUID == connectionUUID;
}

bool DeviceEvent::isInUseByAnotherClient() const
{
    return (state & kStateBound) != 0 && boundConnectionUUID != connectionUUID;
}

bool DeviceEvent::operator==(const DeviceEvent& other) const
{
    return fields(*this) == fields(other);
}
