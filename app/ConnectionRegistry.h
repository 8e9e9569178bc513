#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include <wx/string.h>

#include "ConnectionEvent.h"
#include "ConnectionState.h"
#include "DeviceEvent.h"
#include "Mutex.h"
#include "ThreadAnnotations.h"

class Application;

// The application's picture of every server connection and its devices,
// one record per connected or connecting connection, built from bus events.
//
// Changed on the main thread only; read from any thread (the client driver,
// the local interface, the KVM viewer). Every call takes the registry's own
// lock for its run only and hands out copies, so no caller keeps a pointer
// into a record another thread may change. The walks hold the lock for the
// whole walk, so a report never mixes two states.
//
// Lock order: the registry's lock is taken before the configuration lock
// and the connection manager's lock, never after them; a walk's visitor may
// read the configuration.
class ConnectionRegistry {
public:
    // Gives the configuration key that names a connection's server in hook
    // keys (the application's qualified server key). Called with the
    // registry's lock held: it must take no lock and call nothing out.
    using ServerKeyFunction = std::function<wxString(const ConnectionEvent&)>;

    // The hook commands live in settings: settings.configReadString reads
    // them; serverKeyOf names the server in their keys.
    ConnectionRegistry(Application& settings, ServerKeyFunction serverKeyOf);

    ConnectionRegistry(const ConnectionRegistry&) = delete;
    ConnectionRegistry& operator=(const ConnectionRegistry&) = delete;
    ConnectionRegistry(ConnectionRegistry&&) = delete;
    ConnectionRegistry& operator=(ConnectionRegistry&&) = delete;

    // A known device with the latest event of its connection (an empty event
    // while the connection has reported none).
    struct DeviceRecord {
        ConnectionEvent connection;
        DeviceEvent device;
    };

    // One user hook command: its "/Events" key and the command stored there.
    struct Hook {
        wxString key;
        wxString command;
    };
    enum class HookRun {
        Every, // before binding: every rank that exists runs
        FirstOnly, // the other events: the most specific one alone
    };
    // A device with the hook commands one event of it runs.
    struct DeviceHooks {
        DeviceRecord record;
        std::vector<Hook> hooks;
    };

    // Changes, from the bus handlers; main thread.

    // A connected or connecting connection's latest event: makes its record
    // when there is none, and keeps the devices of one there is.
    void updateConnection(const ConnectionEvent& connection) QV_EXCLUDES(mutex_);
    // The connection closed: its record goes, devices and serial ports with it.
    void removeConnection(std::uint16_t connectionId) QV_EXCLUDES(mutex_);
    // A device report for a known connection: a new device goes first (the
    // records keep the newest first), a known one takes the new report, and
    // a report with state 0 removes it and its serial ports. False, and
    // nothing changed, when the connection has no record.
    bool updateDevice(const DeviceEvent& device) QV_EXCLUDES(mutex_);
    // A local serial port bound to a device; a device may have several,
    // kept joined by ",". Nothing when the connection has no record.
    void addComPort(std::uint16_t connectionId, std::uint32_t address, const wxString& name)
        QV_EXCLUDES(mutex_);
    // The device is free again: the serial ports it had belong to no one.
    void clearComPorts(std::uint16_t connectionId, std::uint32_t address) QV_EXCLUDES(mutex_);
    // Sets a connection's whole record at once, under any key: the way a
    // record is seeded without going through the bus.
    void put(std::uint16_t connectionId, const ConnectionState& record) QV_EXCLUDES(mutex_);
    void clear() QV_EXCLUDES(mutex_);

    // Look-ups; any thread. Each copies what it found.

    [[nodiscard]] std::size_t connectionCount() const QV_EXCLUDES(mutex_);
    // The connection's record kept under connectionId.
    [[nodiscard]] std::optional<ConnectionState> findConnection(std::uint16_t connectionId) const
        QV_EXCLUDES(mutex_);
    // The server key of the connection's record (see serverKeyOf); none
    // when there is no record.
    [[nodiscard]] std::optional<wxString> serverKey(std::uint16_t connectionId) const QV_EXCLUDES(mutex_);
    // The device at address of the record kept under connectionId, when the
    // device carries that connection id too. Constant time: the records keep
    // an index by address.
    [[nodiscard]] std::optional<DeviceRecord> findDevice(std::uint16_t connectionId, std::uint32_t address) const
        QV_EXCLUDES(mutex_);
    // The device at address of the first record whose latest event carries
    // connectionId, which is how the client driver names connections.
    [[nodiscard]] std::optional<DeviceEvent> findReportedDevice(
        std::uint16_t connectionId, std::uint32_t address) const QV_EXCLUDES(mutex_);
    // findDevice with the hook commands hookEvent ("onClientBeforeBind",
    // ...) runs for it: every "/Events" key of the device that exists, most
    // specific first, or the most specific alone. A key stored with an empty
    // value counts: it runs the empty command and ends a first-only search.
    [[nodiscard]] std::optional<DeviceHooks> findDeviceHooks(const char* hookEvent, std::uint16_t connectionId,
        std::uint32_t address, HookRun run) const QV_EXCLUDES(mutex_);
    // Every record, copied in listing order.
    [[nodiscard]] std::vector<ConnectionState> copyAll() const QV_EXCLUDES(mutex_);

    // Calls visit for each record in listing order (the order the local
    // interface's reports list servers in) with the lock held for the whole
    // walk; stops early when visit returns false. visit must not call back
    // into the registry.
    void visit(const std::function<bool(const ConnectionState&)>& visit) const QV_EXCLUDES(mutex_);
    // Calls visit with the latest event of the record kept under
    // connectionId and the first device at address in it, with the lock
    // held, so nothing is copied that the visitor does not take; false,
    // calling nothing, when there is no such record, the record has no
    // event yet, or it holds no such device. Constant time, by the index.
    // visit must not call back into the registry.
    bool visitDevice(std::uint16_t connectionId, std::uint32_t address,
        const std::function<void(const ConnectionEvent&, const DeviceEvent&)>& visit) const QV_EXCLUDES(mutex_);

private:
    // A record and its index: each device of the record by its address,
    // pointing into record.devices, whose order the index does not change.
    struct Entry {
        std::unique_ptr<ConnectionState> record;
        std::unordered_map<std::uint32_t, std::list<DeviceEvent>::iterator> byAddress;
    };

    Entry* findEntry(std::uint16_t connectionId) QV_REQUIRES(mutex_);
    const Entry* findEntry(std::uint16_t connectionId) const QV_REQUIRES(mutex_);
    static const DeviceEvent* deviceAt(const Entry& entry, std::uint32_t address);
    static void reindex(Entry& entry);

    Application& settings_;
    const ServerKeyFunction serverKeyOf_;

    mutable Mutex mutex_;
    // Keyed by connection id; its iteration order is the listing order.
    std::unordered_map<std::uint16_t, Entry> entries_ QV_GUARDED_BY(mutex_);
};
