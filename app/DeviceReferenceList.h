#pragma once

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <list>
#include <unordered_map>

#include "QualifiedAddressPayload.h"

// A list of device references in the order they were added, in which the
// same device may stand more than once: the application's devices to use
// once they are free, and the devices another client took from it.
//
// Every device report asks these lists whether they hold the device, and a
// server decides how long they grow (each pending use or lost device it
// answers adds one), so the look-up and the removal of the first entry of a
// device take constant time: an index keeps each device's entries in the
// order they were added. Main thread only, like the reports.
class DeviceReferenceList {
public:
    DeviceReferenceList() = default;
    DeviceReferenceList& operator=(std::initializer_list<QualifiedAddressPayload> entries);

    DeviceReferenceList(const DeviceReferenceList&) = delete;
    DeviceReferenceList& operator=(const DeviceReferenceList&) = delete;
    DeviceReferenceList(DeviceReferenceList&&) = delete;
    DeviceReferenceList& operator=(DeviceReferenceList&&) = delete;

    // Adds an entry at the end, also for a device that has entries already.
    void append(const QualifiedAddressPayload& device);
    // Takes out the first entry of the device; false when there is none.
    bool removeFirst(const QualifiedAddressPayload& device);
    // Takes out every entry of the connection's devices.
    void removeConnection(std::uint16_t connectionId);

    [[nodiscard]] bool empty() const { return entries_.empty(); }
    [[nodiscard]] std::size_t size() const { return entries_.size(); }
    // Every entry, in the order added.
    [[nodiscard]] const std::list<QualifiedAddressPayload>& entries() const { return entries_; }

    [[nodiscard]] friend bool operator==(
        const DeviceReferenceList& list, const std::list<QualifiedAddressPayload>& entries)
    {
        return list.entries_ == entries;
    }

private:
    using Entry = std::list<QualifiedAddressPayload>::iterator;

    static std::uint64_t keyOf(const QualifiedAddressPayload& device);

    std::list<QualifiedAddressPayload> entries_;
    // Each device's entries, earliest first.
    std::unordered_map<std::uint64_t, std::deque<Entry>> byDevice_;
};
