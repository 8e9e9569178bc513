#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "ClientDriver.h"

// A client driver that attaches or refuses as the test says and records
// what it is asked. The application owns the driver once it attached, so
// the record is shared and outlives it.
class TestClientDriver : public ClientDriver {
public:
    struct Calls {
        int attachAttempts = 0;
        int shutdowns = 0;
        int destroyed = 0;
        // (address, connection id) of each device about to be released.
        std::vector<std::pair<std::uint32_t, std::uint16_t>> beforeUnbind;
        // What the driver says is attached to the local system now.
        std::size_t boundDevices = 0;
        // Each driver command's text, and each debug switch as level and
        // marker.
        std::vector<wxString> driverCommands;
        std::vector<std::pair<int, wxString>> debugLevels;
    };

    TestClientDriver(bool attaches, std::shared_ptr<Calls> calls);
    ~TestClientDriver() override;

    bool bindToDriver() override;
    void shutdownDriver() override;
    void beforeDeviceUnbind(std::uint32_t address, std::uint16_t connectionId) override;
    [[nodiscard]] std::size_t boundDeviceCount() const override;
    void handleSetDebugLevel(wxThreadEvent& event) override;
    void handleDriverCommand(wxThreadEvent& event) override;

private:
    const bool attaches_;
    const std::shared_ptr<Calls> calls_;
};
