#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "Mutex.h"
#include "ThreadAnnotations.h"

// The registry entries of the ports of this client's virtual host
// controllers, one registry per process. A controller's port is known to
// the system by its location id and carries its port number; the system
// has two names for that property, and either may be missing. The
// simulated USB host registers its ports here; tests register their own.
// Every operation is safe from any thread.
class VirtualPortRegistry {
public:
    struct Properties {
        std::uint64_t locationId = 0;
        std::optional<std::vector<std::uint8_t>> port; // first byte: the port number
        std::optional<std::vector<std::uint8_t>> usbPortNumber; // the older name of the same
    };

    static VirtualPortRegistry& instance();

    VirtualPortRegistry(const VirtualPortRegistry&) = delete;
    VirtualPortRegistry& operator=(const VirtualPortRegistry&) = delete;
    VirtualPortRegistry(VirtualPortRegistry&&) = delete;
    VirtualPortRegistry& operator=(VirtualPortRegistry&&) = delete;

    // --- driving the system side

    // A virtual port appears with its location id and port number. Returns
    // its registry number (never 0).
    std::uint64_t registerVirtualPort(std::uint64_t locationId, std::uint8_t portNumber);
    // The same with the properties as given, missing ones included.
    std::uint64_t registerVirtualPort(Properties properties);
    // False when no such port is registered.
    bool unregisterVirtualPort(std::uint64_t id);
    void reset();

    // --- what a client calls

    // The ports registered now, in the order they were registered.
    [[nodiscard]] std::vector<Properties> virtualPorts() const;

private:
    VirtualPortRegistry() = default;

    mutable Mutex mutex_;
    std::map<std::uint64_t, Properties> ports_ QV_GUARDED_BY(mutex_);
    std::uint64_t lastPortId_ QV_GUARDED_BY(mutex_) = 0;
};
