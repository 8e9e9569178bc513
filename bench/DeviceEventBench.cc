// What one server's device reports cost the main thread as the number of
// its devices grows: 1,000, 10,000 and 100,000 new devices reported one
// after another, into the application's registry and through the whole
// handler of BUS_DEVICE_EVENT (registry, auto-use test, a waiting use).
// The cost per report should not grow with the devices already known.
// Beside them, in the same run: the same records put into a bare
// std::unordered_map by address, the least any keeping of them costs.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/event.h>

#include "BusEventId.h"
#include "ConfigurationStore.h"
#include "ConnectionEvent.h"
#include "DeviceEvent.h"
#include "LocalApplication.h"
#include "TempDir.h"

namespace {

constexpr std::uint16_t kConnectionId = 1;

ConnectionEvent server()
{
    ConnectionEvent connection;
    connection.connectionId = kConnectionId;
    connection.serverName = "Flood";
    connection.serverSerial = "FLOOD-0001";
    connection.hostname = "flood";
    connection.host = "10.0.0.1";
    connection.port = 7575;
    connection.state = ConnectionEvent::kStateConnected;
    return connection;
}

// devices reports of new, free devices, as a server sends them.
std::vector<DeviceEvent> reports(std::int64_t devices)
{
    std::vector<DeviceEvent> all;
    all.reserve(static_cast<std::size_t>(devices));
    for (std::int64_t d = 0; d < devices; ++d) {
        DeviceEvent device;
        device.connectionId = kConnectionId;
        device.address = static_cast<std::uint32_t>(d + 1);
        device.vendor = "Acme";
        device.product = wxString::Format("Flood %lld", static_cast<long long>(d + 1));
        device.idVendor = 0x0781;
        device.idProduct = 0x5567;
        device.state = DeviceEvent::kStateAttached;
        device.serverSerial = "FLOOD-0001";
        device.serverName = "Flood";
        device.firstInterfaceClass = 0xFF;
        all.push_back(device);
    }
    return all;
}

// A client with its configuration file and one server that has just
// connected, knowing none of its devices yet.
class FreshClient {
public:
    FreshClient()
        : app(wxAppConsole::GetInstance())
    {
        app.openConfiguration(std::make_unique<ConfigurationStore>(wxString(folder / "qvui.ini")));
        app.registry().updateConnection(server());
    }

    TempDir folder; // for the configuration file
    LocalApplication app;
};

// ConnectionRegistry::updateDevice, the registry's share.
void deviceEventsIntoRegistry(benchmark::State& state)
{
    const std::vector<DeviceEvent> devices = reports(state.range(0));
    FreshClient client;
    ConnectionRegistry& registry = client.app.registry();
    for (auto _ : state) {
        state.PauseTiming();
        registry.clear();
        registry.updateConnection(server());
        state.ResumeTiming();
        for (const DeviceEvent& device : devices)
            benchmark::DoNotOptimize(registry.updateDevice(device));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// LocalApplication::handleDeviceArrival with the event the bus hands it,
// built per report as the bus builds it.
void deviceEventsThroughHandler(benchmark::State& state)
{
    const std::vector<DeviceEvent> devices = reports(state.range(0));
    FreshClient client;
    ConnectionRegistry& registry = client.app.registry();
    for (auto _ : state) {
        state.PauseTiming();
        registry.clear();
        registry.updateConnection(server());
        state.ResumeTiming();
        for (const DeviceEvent& device : devices) {
            wxThreadEvent event(wxEVT_THREAD, BUS_DEVICE_EVENT);
            event.SetPayload(device);
            client.app.handleDeviceArrival(event);
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Baseline: a copy of each record put into a bare map by address.
void recordsIntoBareMap(benchmark::State& state)
{
    const std::vector<DeviceEvent> devices = reports(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto map = std::make_unique<std::unordered_map<std::uint32_t, DeviceEvent>>();
        state.ResumeTiming();
        for (const DeviceEvent& device : devices)
            (*map)[device.address] = device;
        benchmark::DoNotOptimize(map->size());
        state.PauseTiming();
        map.reset(); // freed outside the timing, as the registry's clear is
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(deviceEventsIntoRegistry)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(deviceEventsThroughHandler)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(recordsIntoBareMap)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace
