#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "ClientDriver.h"

// A client driver that presents nothing and records what the connection
// layer asks of it. A test can act inside the before-unbind call (before
// it returns to its caller) to see what the caller has done by then.
class RecordingClientDriver : public ClientDriver {
public:
    struct Unbind {
        std::uint32_t address = 0;
        std::uint16_t connectionId = 0;
        bool operator==(const Unbind&) const = default;
    };

    bool bindToDriver() override { return true; }
    void shutdownDriver() override { }
    [[nodiscard]] std::size_t boundDeviceCount() const override { return boundDevices; }
    void handleSetDebugLevel(wxThreadEvent&) override { }
    void handleDriverCommand(wxThreadEvent&) override { }
    void beforeDeviceUnbind(std::uint32_t address, std::uint16_t connectionId) override;

    std::vector<Unbind> unbinds;
    std::size_t boundDevices = 0;
    std::function<void(const Unbind&)> duringBeforeDeviceUnbind;
};
