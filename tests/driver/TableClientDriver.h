#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ClientDriver.h"

// The driver base with no platform under it: it attaches at once, has no
// thread, and lets a test place bound devices and read the driver queue.
class TableClientDriver : public ClientDriver {
public:
    explicit TableClientDriver(ClientDriverServices* services);
    ~TableClientDriver() override;

    bool bindToDriver() override { return true; }
    void shutdownDriver() override { ++shutdowns; }
    void handleSetDebugLevel(wxThreadEvent&) override { }
    void storeDeviceParameter(std::unique_ptr<Message> message, std::uint16_t connectionId) override;

    void bindDevice(std::uint16_t connectionId, std::uint32_t address, std::uint16_t port);
    // The entries on the driver queue, oldest first, taken out.
    [[nodiscard]] std::vector<QueueEntry> takeQueued();
    [[nodiscard]] std::size_t queuedCount();

    int shutdowns = 0;
    std::vector<std::unique_ptr<Message>> stored;
};
