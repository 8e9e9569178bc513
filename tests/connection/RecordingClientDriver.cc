#include "RecordingClientDriver.h"

void RecordingClientDriver::beforeDeviceUnbind(std::uint32_t address, std::uint16_t connectionId)
{
    unbinds.push_back({ address, connectionId });
    if (duringBeforeDeviceUnbind)
        duringBeforeDeviceUnbind(unbinds.back());
}
