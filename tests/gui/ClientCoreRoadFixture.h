#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <wx/treebase.h>

#include "DeviceTreeFixture.h"
#include "TempDir.h"

class ConnectionManager;
class FakeServerProcess;
class LocalApplication;
struct StandInDevice;

// The real application core (its configuration, handlers and client
// driver on the simulated host) with the main window's tree, connected by
// its own connection manager and protocol handler to a stand-in server on
// loopback, and shut down at the end as the product shuts down.
class ClientCoreRoadFixture : public DeviceTreeFixture {
public:
    ClientCoreRoadFixture();
    ~ClientCoreRoadFixture() override;

protected:
    // The connection manager's first connection.
    static constexpr std::uint16_t kConnectionId = 1;
    // The message by which the client says it reads the server's events.
    static constexpr int kClientReadyType = 9;
    // The server's device event message.
    static constexpr int kDeviceEventType = 16;
    // The server names this client's connection by the uuid of its hello,
    // whose first byte this is; a device bound to it is used here.
    static constexpr std::uint8_t kOurUuidFirst = 0x40;

    // As the product's shut-down: the driver first, then the connection.
    void TearDown() override;

    // The core on a configuration in the test's directory, its handlers
    // bound, and the main window's controller made and started.
    void startCore();
    // A stand-in server whose hello names it "Bench" (BENCH-0001) with the
    // further settings given, started with the further command-line
    // arguments, and the connection manager told to reach it.
    void connectToStandInServer(
        const std::vector<std::string>& moreHello = {}, const std::vector<std::string>& arguments = {});
    // The connection manager told to reach one more server on loopback.
    void reach(std::int32_t port);
    // Until the server's item is in the tree with the server's version, and
    // the client has said it is ready for the server's events.
    void waitUntilClientReady();
    // The server's device event for the device.
    [[nodiscard]] bool reportDevice(const StandInDevice& device);
    // The tree item of the server's device at the address.
    [[nodiscard]] wxTreeItemId deviceItem(std::uint32_t address) const;

    TempDir dir;
    std::unique_ptr<LocalApplication> app;
    std::unique_ptr<FakeServerProcess> server;
    std::unique_ptr<ConnectionManager> manager;
};
