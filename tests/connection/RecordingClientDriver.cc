/*
 * Logs each unbind notice for the test and hands over the queued driver entries, leaving the queue
 * empty.
 */
#include "RecordingClientDriver.h"

#include "Message.h"
#include "MutexLock.h"

void RecordingClientDriver::beforeDeviceUnbind(std::uint32_t address, std::uint16_t connectionId)
{
    unbinds.push_back({ address, connectionId });
    // The record is stored first, so the hook already finds it in unbinds.
    if (duringBeforeDeviceUnbind)
        duringBeforeDeviceUnbind(unbinds.back());
}

std::vector<ClientDriver::QueueEntry> RecordingClientDriver::takeQueued()
{
    MutexLock lock(driverQueueMutex);
    std::vector<QueueEntry> entries;
    for (auto& entry : driverQueue)
        entries.push_back(std::move(entry));
    driverQueue.clear();
    driverQueueCount = 0;
    return entries;
}
