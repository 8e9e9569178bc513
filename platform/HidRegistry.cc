/*
 * Keeps an in-process table of attached HID devices and passes changes on to clients. Attaching
 * hands the new device to the first-match list; detaching posts a termination message to the ports
 * of clients interested in that device. Those messages run later, when the client turns its port,
 * so their callbacks can call back in here without meeting the lock held during the post. Both
 * sides work on the same maps under one mutex.
 */
#include "HidRegistry.h"

#include <cstring> // for std::memcpy
#include <utility>

#include "MutexLock.h"
#include "NotificationPort.h"

HidRegistry& HidRegistry::instance()
{
    static HidRegistry registry;
    return registry;
}

std::uint64_t HidRegistry::attach(std::string path, std::uint8_t virtualPortAddress)
{
    MutexLock lock(mutex_);
    // Numbering starts at 1, leaving 0 to the empty hold. A reset does not rewind it, so a hold
    // kept from before cannot match a newer device.
    const std::uint64_t id = ++lastDeviceId_;
    HidService service(std::make_shared<const HidService::Entry>(
        HidService::Entry { .id = id, .path = std::move(path), .virtualPortAddress = virtualPortAddress }));
    devices_.emplace(id, service);
    matches_.announce(service);
    return id;
}

bool HidRegistry::detach(std::uint64_t id)
{
    MutexLock lock(mutex_);
    if (devices_.erase(id) == 0)
        return false;

    // Nobody has seen it yet: it leaves without a word.
    matches_.withdraw([id](const HidService& service) { return service.id() == id; });

    for (auto it = interests_.begin(); it != interests_.end();) {
        InterestRegistration& interest = it->second;
        if (interest.deviceId != id) {
            ++it;
            continue;
        }
        // Holding the port keeps it alive through the post. An expired one means its client has
        // gone, so the registration is dropped here.
        auto port = interest.port.lock();
        if (!port) {
            it = interests_.erase(it);
            continue;
        }
        // The registration stays until its client releases it, as the
        // client's handling of this message does.
        port->post(
            [callback = interest.callback, reference = interest.reference, service = interest.service] {
                // Works on captured copies: a message already posted still runs after its
                // registration is released, and its service keeps the entry alive.
                callback(reference, service, Message::ServiceIsTerminated, 0);
            });
        ++it;
    }
    return true;
}

void HidRegistry::failWith(Operation operation, std::int32_t errorNumber)
{
    MutexLock lock(mutex_);
    // Storing 0 is enough to lift a failure, since callers go on when they read 0.
    failures_[operation] = errorNumber;
}

std::size_t HidRegistry::firstMatchRegistrations() const
{
    MutexLock lock(mutex_);
    return matches_.live();
}

std::size_t HidRegistry::interestNotifications() const
{
    MutexLock lock(mutex_);
    return interests_.size();
}

void HidRegistry::reset()
{
    MutexLock lock(mutex_);
    devices_.clear();
    interests_.clear();
    failures_.clear();
    matches_.clearQueues();
}

std::int32_t HidRegistry::addFirstMatchNotification(const std::shared_ptr<NotificationPort>& port,
    MatchCallback callback, void* reference, HidServiceIterator* iterator)
{
    MutexLock lock(mutex_);
    if (const std::int32_t failure = failureOf(Operation::FirstMatch))
        return failure;

    *iterator = matches_.add(port, callback, reference, devices_);
    return 0;
}

std::int32_t HidRegistry::addInterestNotification(const std::shared_ptr<NotificationPort>& port,
    const HidService& service, InterestCallback callback, void* reference, std::uint32_t* notification)
{
    MutexLock lock(mutex_);
    if (const std::int32_t failure = failureOf(Operation::Interest))
        return failure;
    // A hold outlives its device, so being non-empty is not enough: the id must still be in the
    // table.
    if (!service || !devices_.contains(service.id()))
        return kErrorNotAttached;

    // Handles are small numbers, 0 meaning none; skip those in use when the
    // numbering wraps.
    do
        ++lastNotification_;
    while (lastNotification_ == 0 || interests_.contains(lastNotification_));
    interests_.emplace(lastNotification_,
        InterestRegistration { .deviceId = service.id(),
            .port = port,
            .callback = callback,
            .reference = reference,
            .service = service });
    *notification = lastNotification_;
    return 0;
}

std::int32_t HidRegistry::releaseNotification(std::uint32_t notification)
{
    MutexLock lock(mutex_);
    if (const std::int32_t failure = failureOf(Operation::Release))
        return failure;
    return interests_.erase(notification) == 1 ? 0 : kErrorNoNotification;
}

std::int32_t HidRegistry::registryPath(const HidService& service, std::span<char> buffer) const
{
    if (!service)
        return kErrorNotAttached;
    // Needs no lock: the entry is const and the caller's hold keeps it, even after a detach.
    const std::string& path = service.entry_->path;
    // Equality fails too, because the NUL needs a byte: a path of 15 characters takes a buffer of
    // 16.
    if (path.size() >= buffer.size())
        return kErrorPathTooLong;
    std::memcpy(buffer.data(), path.c_str(), path.size() + 1);
    return 0;
}

std::uint8_t HidRegistry::virtualPortAddress(const HidService& service) const
{
    return service ? service.entry_->virtualPortAddress : 0;
}

std::int32_t HidRegistry::failureOf(Operation operation) const
{
    const auto found = failures_.find(operation);
    return found == failures_.end() ? 0 : found->second;
}
