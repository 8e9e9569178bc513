/*
 * Keeps the ordered list and a per-device queue of iterators into it in step; list iterators stay
 * valid while other entries come and go.
 */
#include "DeviceReferenceList.h"

DeviceReferenceList& DeviceReferenceList::operator=(std::initializer_list<QualifiedAddressPayload> entries)
{
    entries_.clear();
    byDevice_.clear();
    for (const QualifiedAddressPayload& device : entries)
        append(device);
    return *this;
}

std::uint64_t DeviceReferenceList::keyOf(const QualifiedAddressPayload& device)
{
    // The connection id sits above the 32 address bits: connection 2, address 5 gives 0x200000005.
    return (static_cast<std::uint64_t>(device.connectionId) << 32) | device.address;
}

void DeviceReferenceList::append(const QualifiedAddressPayload& device)
{
    entries_.push_back(device);
    byDevice_[keyOf(device)].push_back(std::prev(entries_.end()));
}

bool DeviceReferenceList::removeFirst(const QualifiedAddressPayload& device)
{
    const auto found = byDevice_.find(keyOf(device));
    if (found == byDevice_.end())
        return false;
    entries_.erase(found->second.front());
    found->second.pop_front();
    // No empty queue stays in the index, so a key that is found has a front() to take.
    if (found->second.empty())
        byDevice_.erase(found);
    return true;
}

void DeviceReferenceList::removeConnection(std::uint16_t connectionId)
{
    // Once per closed connection: a walk over the whole list is fine here.
    for (auto entry = entries_.begin(); entry != entries_.end();) {
        if (entry->connectionId != connectionId) {
            ++entry;
            continue;
        }
        // Every entry of this device goes, so its index goes whole.
        byDevice_.erase(keyOf(*entry));
        // A later entry of the same device finds its key already gone, which erasing by key
        // tolerates.
        entry = entries_.erase(entry);
    }
}
