/*
 * Keeps one entry per connection id: the connection's record and an index from device address to
 * that device's place in the record's list. Changes to devices and port names are applied only to
 * a connection that already has an entry, so updateConnection or put has to come first. Look-ups
 * either copy data out under mutex_ or run a visitor while it is held. Hook look-ups copy the
 * device first, then read the commands from the settings.
 */
#include "ConnectionRegistry.h"

#include <array>
#include <utility>

#include "Application.h"
#include "MutexLock.h"

namespace {

// The hook keys of one event for a device, rank 1 to 3: this kind of device
// at this address on this server, this kind of device anywhere, anything on
// this server.
std::array<wxString, 3> hookKeys(const char* hookEvent, const DeviceEvent& device, const wxString& serverKey)
{
    // Ids are written as at least four lower-case hex digits, vendor first, and the address in
    // decimal: vendor 0x46d, product 0x12 and address 3 give ".046d.0012.3.". The auto-use keys
    // differ, with decimal ids and the product first.
    const auto vendor = static_cast<unsigned>(device.idVendor);
    const auto product = static_cast<unsigned>(device.idProduct);
    return {
        wxString::Format("/Events/%s.%04x.%04x.%u.%s", hookEvent, vendor, product, device.address, serverKey),
        wxString::Format("/Events/%s.%04x.%04x", hookEvent, vendor, product),
        wxString::Format("/Events/%s.%s", hookEvent, serverKey),
    };
}

} // namespace

ConnectionRegistry::ConnectionRegistry(Application& settings, ServerKeyFunction serverKeyOf)
    : settings_(settings)
    , serverKeyOf_(std::move(serverKeyOf))
{
}

// Changes ---------------------------------------------------------------

void ConnectionRegistry::updateConnection(const ConnectionEvent& connection)
{
    MutexLock lock(mutex_);
    // Creates the entry when the id is new. The record must be made before the lock is released,
    // because the other methods dereference it unchecked. A known connection keeps its devices and
    // port names; only the event is replaced.
    Entry& entry = entries_[connection.connectionId];
    if (!entry.record)
        entry.record = std::make_unique<ConnectionState>();
    entry.record->connectionEvent = connection;
}

void ConnectionRegistry::removeConnection(std::uint16_t connectionId)
{
    // A server can have reported a hundred thousand devices; their records
    // are freed after the lock is released, so that no query of another
    // thread waits for that.
    Entry gone;
    {
        MutexLock lock(mutex_);
        const auto found = entries_.find(connectionId);
        if (found == entries_.end())
            return;
        gone = std::move(found->second);
        entries_.erase(found);
    }
}

// State 0 means the device has left. False means only that the connection has no entry; a
// departure of an unknown device changes nothing and still returns true.
bool ConnectionRegistry::updateDevice(const DeviceEvent& device)
{
    MutexLock lock(mutex_);
    Entry* entry = findEntry(device.connectionId);
    if (!entry)
        return false;
    ConnectionState& record = *entry->record;
    const auto indexed = entry->byAddress.find(device.address);
    // A stored device that carries another connection id does not count as known, although it sits
    // at the same address.
    const bool known = indexed != entry->byAddress.end() && indexed->second->connectionId == device.connectionId;
    if (known) {
        if (device.state != 0) {
            *indexed->second = device;
        } else {
            // The list element goes first, since its iterator is read from the index node that the
            // next line destroys. The port names go too, so a later device at this address does
            // not inherit them.
            record.devices.erase(indexed->second);
            entry->byAddress.erase(indexed);
            record.comPortNames.erase(device.address);
        }
    } else if (device.state != 0) {
        // New devices go to the front, so begin() is the one just added and the index again names
        // the first device at this address in list order.
        record.devices.push_front(device);
        entry->byAddress[device.address] = record.devices.begin();
    }
    return true;
}

void ConnectionRegistry::addComPort(std::uint16_t connectionId, std::uint32_t address, const wxString& name)
{
    MutexLock lock(mutex_);
    Entry* entry = findEntry(connectionId);
    if (!entry)
        return;
    // Names collect in one comma-separated text: "COM3" and then "COM4" give "COM3,COM4". A name
    // added twice appears twice.
    auto [ports, inserted] = entry->record->comPortNames.try_emplace(address, name);
    if (!inserted)
        ports->second << "," << name;
}

void ConnectionRegistry::clearComPorts(std::uint16_t connectionId, std::uint32_t address)
{
    MutexLock lock(mutex_);
    if (Entry* entry = findEntry(connectionId))
        entry->record->comPortNames.erase(address);
}

void ConnectionRegistry::put(std::uint16_t connectionId, const ConnectionState& record)
{
    MutexLock lock(mutex_);
    Entry& entry = entries_[connectionId];
    // Replacing the record frees the list that the old index points into, so the index must be
    // rebuilt before the lock is released.
    entry.record = std::make_unique<ConnectionState>(record);
    reindex(entry);
}

void ConnectionRegistry::clear()
{
    MutexLock lock(mutex_);
    entries_.clear();
}

// Look-ups --------------------------------------------------------------

std::size_t ConnectionRegistry::connectionCount() const
{
    MutexLock lock(mutex_);
    return entries_.size();
}

std::optional<ConnectionState> ConnectionRegistry::findConnection(std::uint16_t connectionId) const
{
    MutexLock lock(mutex_);
    const Entry* entry = findEntry(connectionId);
    if (!entry)
        return std::nullopt;
    return *entry->record;
}

std::optional<wxString> ConnectionRegistry::serverKey(std::uint16_t connectionId) const
{
    // Asked for every device report: the key is made from the record in
    // place rather than from a copy of the whole connection. serverKeyOf_
    // takes no lock and calls nothing out.
    MutexLock lock(mutex_);
    const Entry* entry = findEntry(connectionId);
    if (!entry)
        return std::nullopt;
    // A record without a connection event still yields a key, made from a default event; nullopt
    // is kept for an unknown connection.
    if (!entry->record->connectionEvent)
        return serverKeyOf_(ConnectionEvent());
    return serverKeyOf_(*entry->record->connectionEvent);
}

std::optional<ConnectionRegistry::DeviceRecord> ConnectionRegistry::findDevice(
    std::uint16_t connectionId, std::uint32_t address) const
{
    MutexLock lock(mutex_);
    const Entry* entry = findEntry(connectionId);
    if (!entry)
        return std::nullopt;
    const DeviceEvent* device = deviceAt(*entry, address);
    if (!device || device->connectionId != connectionId)
        return std::nullopt;
    return DeviceRecord { entry->record->connectionEvent.value_or(ConnectionEvent()), *device };
}

std::optional<DeviceEvent> ConnectionRegistry::findReportedDevice(
    std::uint16_t connectionId, std::uint32_t address) const
{
    MutexLock lock(mutex_);
    // Few connections, many devices: the walk is over the connections only.
    for (const auto& [key, entry] : entries_) {
        // Matches the id inside the connection event, not the id the entry is stored under; put
        // does not require the two to agree. Entries without an event are passed over.
        const auto& connection = entry.record->connectionEvent;
        if (!connection || connection->connectionId != connectionId)
            continue;
        if (const DeviceEvent* device = deviceAt(entry, address))
            return *device;
    }
    return std::nullopt;
}

std::optional<ConnectionRegistry::DeviceHooks> ConnectionRegistry::findDeviceHooks(
    const char* hookEvent, std::uint16_t connectionId, std::uint32_t address, HookRun run) const
{
    std::optional<DeviceRecord> found = findDevice(connectionId, address);
    if (!found)
        return std::nullopt;
    // The settings are read without the registry's lock: the records change
    // on the main thread only, which is the thread asking.
    DeviceHooks result { std::move(*found), {} };
    // Keys are tried from most to least specific. If only the second and third are set, FirstOnly
    // returns the second and the other mode returns both. A device without hooks gives an empty
    // list, not nullopt.
    for (const wxString& key : hookKeys(hookEvent, result.record.device, serverKeyOf_(result.record.connection))) {
        wxString command;
        if (!settings_.configReadString(key, &command))
            continue;
        result.hooks.push_back({ key, command });
        if (run == HookRun::FirstOnly)
            break;
    }
    return result;
}

std::vector<ConnectionState> ConnectionRegistry::copyAll() const
{
    MutexLock lock(mutex_);
    std::vector<ConnectionState> copies;
    copies.reserve(entries_.size());
    for (const auto& [key, entry] : entries_)
        copies.push_back(*entry.record);
    return copies;
}

// The visitor runs with mutex_ held: other threads wait for it, and the record it gets may change
// once the call ends. Returning false ends the walk.
void ConnectionRegistry::visit(const std::function<bool(const ConnectionState&)>& visit) const
{
    MutexLock lock(mutex_);
    for (const auto& [key, entry] : entries_) {
        if (!visit(*entry.record))
            return;
    }
}

bool ConnectionRegistry::visitDevice(std::uint16_t connectionId, std::uint32_t address,
    const std::function<void(const ConnectionEvent&, const DeviceEvent&)>& visit) const
{
    MutexLock lock(mutex_);
    const Entry* entry = findEntry(connectionId);
    // Unlike findDevice, no default event stands in for a missing one: the visitor is not called
    // and the result is false.
    if (!entry || !entry->record->connectionEvent)
        return false;
    const DeviceEvent* device = deviceAt(*entry, address);
    if (!device)
        return false;
    visit(*entry->record->connectionEvent, *device);
    return true;
}

// Index -----------------------------------------------------------------

ConnectionRegistry::Entry* ConnectionRegistry::findEntry(std::uint16_t connectionId)
{
    // The pointer is good only while the caller holds mutex_; removeConnection or clear may
    // destroy the entry afterwards.
    const auto found = entries_.find(connectionId);
    return found == entries_.end() ? nullptr : &found->second;
}

const ConnectionRegistry::Entry* ConnectionRegistry::findEntry(std::uint16_t connectionId) const
{
    const auto found = entries_.find(connectionId);
    return found == entries_.end() ? nullptr : &found->second;
}

const DeviceEvent* ConnectionRegistry::deviceAt(const Entry& entry, std::uint32_t address)
{
    const auto found = entry.byAddress.find(address);
    return found == entry.byAddress.end() ? nullptr : &*found->second;
}

void ConnectionRegistry::reindex(Entry& entry)
{
    entry.byAddress.clear();
    auto& devices = entry.record->devices;
    // The first of a repeated address is the one a search in listing order
    // would find.
    for (auto device = devices.begin(); device != devices.end(); ++device)
        entry.byAddress.try_emplace(device->address, device);
}
