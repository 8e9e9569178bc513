/*
 * Lets a test stand in for a driver's platform side, placing bound devices in the base class's
 * port table and reading back stored messages and queued entries.
 */
#include "TableClientDriver.h"

#include "Message.h"
#include "MutexLock.h"

TableClientDriver::TableClientDriver(ClientDriverServices* services)
    : ClientDriver(services)
{
}

TableClientDriver::~TableClientDriver() = default;

void TableClientDriver::storeDeviceParameter(std::unique_ptr<Message> message, std::uint16_t)
{
    stored.push_back(std::move(message));
}

void TableClientDriver::bindDevice(std::uint16_t connectionId, std::uint32_t address, std::uint16_t port)
{
    MutexLock lock(devicePortsMutex);
    devicePorts.emplace(deviceKey(connectionId, address), port);
}

std::vector<ClientDriver::QueueEntry> TableClientDriver::takeQueued()
{
    std::vector<QueueEntry> entries;
    // The count's lock is released before each take, so this loop expects no other consumer.
    while (queuedCount() > 0)
        entries.push_back(driverTxBlockingTake());
    return entries;
}

std::size_t TableClientDriver::queuedCount()
{
    MutexLock lock(driverQueueMutex);
    return driverQueueCount;
}
