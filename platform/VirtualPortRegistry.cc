/*
 * Stores virtual ports under growing numbers, with one mutex guarding both map and counter. Both
 * ways of registering end in the overload that takes Properties, and readers get copies.
 */
#include "VirtualPortRegistry.h"

#include <utility> // for std::move

#include "MutexLock.h"

VirtualPortRegistry& VirtualPortRegistry::instance()
{
    static VirtualPortRegistry registry;
    return registry;
}

std::uint64_t VirtualPortRegistry::registerVirtualPort(std::uint64_t locationId, std::uint8_t portNumber)
{
    // Port 3 becomes the single byte 3 under the newer name; the older name stays missing.
    return registerVirtualPort(Properties {
        .locationId = locationId, .port = std::vector<std::uint8_t> { portNumber }, .usbPortNumber = {} });
}

std::uint64_t VirtualPortRegistry::registerVirtualPort(Properties properties)
{
    MutexLock lock(mutex_);
    // Incrementing first makes the first number 1, leaving 0 unused.
    const std::uint64_t id = ++lastPortId_;
    ports_.emplace(id, std::move(properties));
    return id;
}

bool VirtualPortRegistry::unregisterVirtualPort(std::uint64_t id)
{
    MutexLock lock(mutex_);
    return ports_.erase(id) == 1;
}

void VirtualPortRegistry::reset()
{
    MutexLock lock(mutex_);
    // The counter is not reset, so old numbers do not come to mean new ports.
    ports_.clear();
}

std::vector<VirtualPortRegistry::Properties> VirtualPortRegistry::virtualPorts() const
{
    MutexLock lock(mutex_);
    std::vector<Properties> ports;
    ports.reserve(ports_.size());
    for (const auto& [id, properties] : ports_)
        ports.push_back(properties);
    return ports;
}
