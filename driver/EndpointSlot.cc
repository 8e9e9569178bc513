#include "EndpointSlot.h"

#include <algorithm>

#include "IOUSBHostCIMessage.h"
#include "IOUSBHostCIMessageType.h"

bool EndpointSlot::pauseQueued() const
{
    // A pause that names a device; one without gives nothing to wait for.
    return std::any_of(queue.begin(), queue.end(), [](const EndpointQueueItem& item) {
        return item.doorbell == 0
            && (item.control() & IOUSBHostCIMessage::kTypeMask) == IOUSBHostCIMessageTypeEndpointPause
            && ((item.data0() >> 8) & 0xFF) != 0;
    });
}
