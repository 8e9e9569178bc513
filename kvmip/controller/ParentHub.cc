/*
 * Reduces either kind of device record to the same three hub fields, then compares two hubs.
 */
#include "ParentHub.h"

#include <algorithm>

#include "DeviceEvent.h"
#include "OsDeviceBoundEventPayload.h"

ParentHub ParentHub::of(const OsDeviceBoundEventPayload& device)
{
    return { device.parentHubAddress, device.parentHubContainerID, device.parentHubContainerIDPrefix };
}

ParentHub ParentHub::of(const DeviceEvent& device)
{
    return { device.parentHubAddress, device.parentHubContainerID, device.parentHubContainerIDPrefix };
}

bool ParentHub::isSameAs(const ParentHub& captureHub) const
{
    const bool noContainerId = std::all_of(captureHub.containerId.begin(), captureHub.containerId.end(),
        [](std::uint8_t byte) { return byte == 0; });
    // Only the argument's id picks the rule: a capture hub with address 5 and an all-zero id
    // matches any hub at address 5.
    if (noContainerId)
        return address == captureHub.address;
    return containerId == captureHub.containerId && containerIdPrefix == captureHub.containerIdPrefix;
}
