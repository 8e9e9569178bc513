// What "GET CLIENT STATE" and "LIST" cost the main thread, with 10, 100, 500
// and 2,000 devices spread over five servers, on a real LocalApplication
// with its configuration file: the cost per device (items per second)
// should not fall as the devices grow. "LIST" is the whole command, its
// device tree is also measured alone. Beside them, in the same run: copying
// the same records (what any walk over them costs at least) and the five
// auto-use rules per device that both texts ask (the configuration's share).

#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <wx/app.h>

#include "AutoUseRuleKeys.h"
#include "ConfigurationStore.h"
#include "LocalApplication.h"
#include "PosixIPCServer.h"
#include "QueryCommands.h"
#include "TempDir.h"

namespace {

constexpr int kServers = 5;

// A client that knows devices devices on kServers servers, every third in
// use by someone, and a few auto-use rules in its configuration.
class KnownDevices {
public:
    explicit KnownDevices(int devices)
        : app(wxAppConsole::GetInstance())
    {
        app.openConfiguration(std::make_unique<ConfigurationStore>(wxString(folder / "qvui.ini")));
        std::vector<ConnectionState> states(kServers);
        for (int s = 0; s < kServers; ++s) {
            ConnectionState& state = states[static_cast<std::size_t>(s)];
            ConnectionEvent connection;
            connection.connectionId = static_cast<std::uint16_t>(s + 1);
            connection.serverName = wxString::Format("Server %d", s);
            connection.serverSerial = wxString::Format("SER-%04d", s);
            connection.hostname = s % 2 == 0 ? wxString::Format("host%d.lab", s) : wxString();
            connection.host = wxString::Format("10.0.0.%d", s + 1);
            connection.port = 7575;
            connection.state = 3;
            connection.connectedTime = 1709647629;
            state.connectionEvent = connection;
        }
        for (int d = 0; d < devices; ++d) {
            ConnectionState& state = states[static_cast<std::size_t>(d % kServers)];
            DeviceEvent device;
            device.connectionId = state.connectionEvent->connectionId;
            device.address = static_cast<std::uint32_t>(100 + d);
            device.vendor = "Acme";
            device.product = wxString::Format("Device %d", d);
            device.idVendor = 0x0781;
            device.idProduct = static_cast<std::uint16_t>(0x5500 + d % 7);
            device.state = 1;
            device.serverSerial = state.connectionEvent->serverSerial;
            device.serverName = state.connectionEvent->serverName;
            if (d % 3 == 0) {
                device.state = 3;
                device.clientId = "someone";
                device.boundConnectionUUID.fill(0x77);
                device.boundConnectionIp = { 192, 168, 1, 9 };
            }
            state.devices.push_back(device);
            if (d % 10 == 0)
                app.configWriteString(wxString::Format("/AutoShare/%s.%u", device.serverSerial, device.address), "1");
        }
        app.configWriteString("/AutoShare/SER-0001", "1");
        // In the order the connections first reported, as the bus would.
        for (const ConnectionState& state : states)
            app.registry().put(state.connectionEvent->connectionId, state);
    }

    TempDir folder; // for the configuration file
    LocalApplication app;
};

void clientState(benchmark::State& state)
{
    KnownDevices known(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const wxString report = known.app.writeClientState();
        benchmark::DoNotOptimize(report.length());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void deviceTree(benchmark::State& state)
{
    KnownDevices known(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const wxString tree = known.app.listDeviceTree();
        benchmark::DoNotOptimize(tree.length());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The whole "LIST" command: its header, the tree and the switches' lines.
void listCommand(benchmark::State& state)
{
    KnownDevices known(static_cast<int>(state.range(0)));
    // Made, not started: the command needs the server's context only.
    PosixIPCServer server(&known.app, true);
    server.setClientRegistry(&known.app);
    QueryCommands queries(server.commandContext());
    for (auto _ : state) {
        const wxString reply = queries.cmdList();
        benchmark::DoNotOptimize(reply.length());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Baseline: the records copied once, under the same lock.
void copyRecords(benchmark::State& state)
{
    KnownDevices known(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::vector<DeviceEvent> copy;
        known.app.registry().visit([&](const ConnectionState& record) {
            copy.insert(copy.end(), record.devices.begin(), record.devices.end());
            return true;
        });
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Baseline: only the five auto-use rules asked for every device.
void autoUseReads(benchmark::State& state)
{
    KnownDevices known(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        known.app.visitConnections([&](const ClientRegistry::Entry& entry) {
            for (const DeviceEvent& device : entry.devices)
                benchmark::DoNotOptimize(known.app.deviceAutoUse(entry.connection, device).any());
            return true;
        });
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(clientState)->Arg(10)->Arg(100)->Arg(500)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(listCommand)->Arg(10)->Arg(100)->Arg(500)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(deviceTree)->Arg(10)->Arg(100)->Arg(500)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(copyRecords)->Arg(10)->Arg(100)->Arg(500)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(autoUseReads)->Arg(10)->Arg(100)->Arg(500)->Arg(2000)->Unit(benchmark::kMicrosecond);

} // namespace
