#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <unordered_map>

#include <wx/string.h>

class ConnectionEvent;
class DeviceEvent;

// What the local interface reads of the application's picture of its
// servers and devices. The application keeps that picture on the main thread
// under one lock; the commands see it only through a walk that holds the
// lock from the first entry to the last, so a reply never mixes two states.
class ClientRegistry {
public:
    // One connection that has reported its state.
    struct Entry {
        const ConnectionEvent& connection;
        const std::list<DeviceEvent>& devices; // in the order the server reported them
        // Device address -> its local serial port names, joined by ",".
        const std::unordered_map<std::uint32_t, wxString>& comPortNames;
    };

    // Which of the five auto-use rules cover a device.
    struct AutoUse {
        bool devicePort = false;
        bool device = false;
        bool port = false;
        bool server = false;
        bool all = false;

        [[nodiscard]] bool any() const { return devicePort || device || port || server || all; }
    };

    virtual ~ClientRegistry() = default;

    // Calls visit for each connection, in the registry's own order, with the
    // registry lock held for the whole walk; stops early when visit returns
    // false. visit may call the two rule queries below, which take the
    // configuration lock after the registry lock, never the other way.
    virtual void visitConnections(const std::function<bool(const Entry&)>& visit) = 0;

    // Calls visit with the device at address of the connection kept under
    // connectionId and that connection's state, with the registry lock held;
    // false, calling nothing, when the registry holds no such device. Found
    // through the registry's index, not by a walk: a server may report a
    // hundred thousand devices. visit must not call back into the registry.
    [[nodiscard]] virtual bool visitDevice(std::uint16_t connectionId, std::uint32_t address,
        const std::function<void(const ConnectionEvent&, const DeviceEvent&)>& visit)
        = 0;

    // Whether the server's own auto-use rule is on.
    [[nodiscard]] virtual bool serverAutoUse(const ConnectionEvent& connection) = 0;
    // The rules that cover a device of that connection.
    [[nodiscard]] virtual AutoUse deviceAutoUse(const ConnectionEvent& connection, const DeviceEvent& device) = 0;

protected:
    ClientRegistry() = default;
    ClientRegistry(const ClientRegistry&) = default;
    ClientRegistry& operator=(const ClientRegistry&) = default;
};
