/*
 * Keeps the attached serial ports in a map and feeds each arrival to the first-match registrations
 * held in matches_. One mutex covers both, so a registration and an arrival on different threads
 * take turns and no port slips between the first snapshot and the later announcements. A client
 * has to take from its iterator until it gets an empty hold, since only that arms its callback.
 */
#include "SerialRegistry.h"

#include <cstring> // for std::memcpy
#include <utility> // for std::move

#include "MutexLock.h"

SerialRegistry& SerialRegistry::instance()
{
    static SerialRegistry registry;
    return registry;
}

std::uint64_t SerialRegistry::attachSerialPort(
    std::string calloutDevice, std::uint8_t virtualPortAddress, std::uint32_t virtualPortLocation)
{
    MutexLock lock(mutex_);
    const std::uint64_t id = ++lastPortId_;
    SerialService service(std::make_shared<const SerialService::Port>(SerialService::Port {
        .id = id, .calloutDevice = std::move(calloutDevice), .virtualPortAddress = virtualPortAddress,
        .virtualPortLocation = virtualPortLocation }));
    // The map gets the port before it is announced, both under one lock, and holds a copy that
    // shares the same const entry.
    ports_.emplace(id, service);
    matches_.announce(service);
    return id;
}

bool SerialRegistry::detachSerialPort(std::uint64_t id)
{
    MutexLock lock(mutex_);
    // An unknown or already detached number stops here, leaving the match queues alone.
    if (ports_.erase(id) == 0)
        return false;
    matches_.withdraw([id](const SerialService& service) { return service.id() == id; });
    return true;
}

void SerialRegistry::failWith(std::int32_t errorNumber)
{
    MutexLock lock(mutex_);
    failure_ = errorNumber;
}

std::vector<std::string> SerialRegistry::calloutDevices() const
{
    MutexLock lock(mutex_);
    std::vector<std::string> paths;
    for (const auto& [id, service] : ports_)
        paths.push_back(service.port_->calloutDevice);
    // Numbers only grow and the map sorts by them, which gives attach order.
    return paths;
}

std::size_t SerialRegistry::firstMatchRegistrations() const
{
    MutexLock lock(mutex_);
    return matches_.live();
}

void SerialRegistry::reset()
{
    MutexLock lock(mutex_);
    // lastPortId_ is kept, so a number from before the reset cannot detach a port attached after
    // it.
    ports_.clear();
    failure_ = 0;
    matches_.clearQueues();
}

std::int32_t SerialRegistry::addFirstMatchNotification(const std::shared_ptr<NotificationPort>& port,
    MatchCallback callback, void* reference, SerialServiceIterator* iterator)
{
    MutexLock lock(mutex_);
    // A set failure returns before *iterator is written or a registration added.
    if (failure_ != 0)
        return failure_;
    *iterator = matches_.add(port, callback, reference, ports_);
    return 0;
}

std::int32_t SerialRegistry::calloutDevice(const SerialService& service, std::span<char> buffer) const
{
    // Needs no lock: the entry is const and the hold keeps it alive, even after the port is
    // detached.
    if (!service || service.port_->calloutDevice.empty())
        return kErrorNoCalloutDevice;
    const std::string& path = service.port_->calloutDevice;
    // The NUL needs room too: a path of 9 characters is refused by a buffer of 9 and fits one of
    // 10.
    if (path.size() >= buffer.size())
        return kErrorPathTooLong;
    std::memcpy(buffer.data(), path.c_str(), path.size() + 1);
    return 0;
}

std::uint8_t SerialRegistry::virtualPortAddress(const SerialService& service) const
{
    return service ? service.port_->virtualPortAddress : 0;
}

std::uint32_t SerialRegistry::virtualPortLocation(const SerialService& service) const
{
    return service ? service.port_->virtualPortLocation : 0;
}
