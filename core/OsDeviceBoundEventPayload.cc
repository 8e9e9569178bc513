#include "OsDeviceBoundEventPayload.h"

OsDeviceBoundEventPayload::OsDeviceBoundEventPayload(std::uint16_t connectionId, std::uint32_t address,
    std::uint16_t idVendor, std::uint16_t idProduct, const wxString& deviceSerial,
    const wxString& comPortName, const wxString& serverSerial, std::uint32_t parentHubAddress,
    std::array<std::uint8_t, 16> parentHubContainerID, std::uint8_t parentHubPort,
    std::uint8_t parentHubContainerIDPrefix)
    : connectionId(connectionId)
    , address(address)
    , idVendor(idVendor)
    , idProduct(idProduct)
    , deviceSerial(deviceSerial)
    , comPortName(comPortName)
    , serverSerial(serverSerial)
    , parentHubAddress(parentHubAddress)
    , parentHubContainerID(parentHubContainerID)
    , parentHubPort(parentHubPort)
    , parentHubContainerIDPrefix(parentHubContainerIDPrefix)
{
}
