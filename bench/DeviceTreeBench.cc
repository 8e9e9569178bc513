// The main window's tree fed through the bus, as the connections feed it,
// until it is up to date; beside it, the least the toolkit needs to show
// the same items: inserting them into a bare tree control and sorting once.

#include <memory>

#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/treectrl.h>

#include "Bus.h"
#include "ConnectionEvent.h"
#include "DeviceEvent.h"
#include "FakeApplication.h"
#include "GUIController.h"
#include "Language.h"
#include "MainFrame.h"
#include "QVTreeCtrl.h"
#include "TreeImages.h"

namespace {

constexpr int kServers = 50;

// 37 and 50 share no factor, so the 50 indices give 50 different names in a mixed order: 0, 1, 2
// become server-00, server-37, server-24. This leaves the sorting something to do.
wxString serverName(int index)
{
    return wxString::Format("server-%02d", (index * 37) % kServers);
}

// Ids start at 1, and the serial number follows the index, not the mixed name: index 1 is id 2,
// SER-01, server-37. deviceEvent derives the same three values, and they must stay in step for the
// devices to match their server.
ConnectionEvent serverEvent(int index, std::int32_t state)
{
    ConnectionEvent event;
    event.connectionId = static_cast<std::uint16_t>(index + 1);
    event.state = state;
    event.serverName = serverName(index);
    event.serverSerial = wxString::Format("SER-%02d", index);
    return event;
}

// No event loop runs during these benchmarks, so what has been posted is handled here, before the
// call returns.
void settle()
{
    wxTheApp->ProcessPendingEvents();
}

// One windowed controller for the benchmark's run, its frame shown.
class Window {
public:
    Window()
    {
        if (currentLanguage().empty())
            setCurrentLanguage("EN-US");
        controller = std::make_unique<GUIController>(wxString(), &application, false);
        controller->start();
        settle();
    }
    // The order matters: the controller is stopped before it is destroyed, then the events still
    // pending are handled. wxWidgets deletes windows scheduled for destruction during idle
    // processing, so the last call keeps them from lingering into the next benchmark.
    ~Window()
    {
        controller->stop();
        controller.reset();
        settle();
        wxTheApp->ProcessIdle();
    }

    // Declared before the controller, which is given its address, so it is destroyed after it.
    FakeApplication application { FakeApplication::Writes::Ignored };
    std::unique_ptr<GUIController> controller;
};

// Each server arrives in two events, first connecting, then connected, so 100 events are posted
// before one settle handles them all. The item rate counts servers, not events.
void BM_TreeServerEvents(benchmark::State& state)
{
    Window window;
    QVTreeCtrl& tree = *window.controller->tree();
    for (auto _ : state) {
        for (int i = 0; i < kServers; ++i)
            Bus::post(BUS_CONNECTION_EVENT, serverEvent(i, ConnectionEvent::kStateConnecting));
        for (int i = 0; i < kServers; ++i)
            Bus::post(BUS_CONNECTION_EVENT,
                serverEvent(i, ConnectionEvent::kStateConnected | ConnectionEvent::kStateHelloHandled));
        settle();
        tree.Update(); // the repaint the events asked for
        benchmark::DoNotOptimize(tree.GetChildrenCount(tree.GetRootItem(), false));

        state.PauseTiming();
        // Without recursion, only the root's direct children are counted, which are the servers.
        if (tree.GetChildrenCount(tree.GetRootItem(), false) != kServers)
            state.SkipWithError("the tree is not up to date");
        // Closes every server untimed, so the next iteration does not begin with servers that are
        // already connected.
        for (int i = 0; i < kServers; ++i)
            Bus::post(BUS_CONNECTION_EVENT, serverEvent(i, ConnectionEvent::kStateClosed));
        settle();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kServers);
}
BENCHMARK(BM_TreeServerEvents)->Unit(benchmark::kMicrosecond);

void BM_BareTreeInsertAndSort(benchmark::State& state)
{
    Window window;
    // The frame is the parent and deletes the control with itself, so nothing here deletes it.
    wxTreeCtrl& tree = *new wxTreeCtrl(window.controller->mainFrame(), wxID_ANY, wxDefaultPosition,
        wxSize(300, 400), wxTR_DEFAULT_STYLE | wxTR_MULTIPLE);
    wxVector<wxBitmapBundle> images;
    for (wxBitmapBundle& image : TreeImages::make())
        images.push_back(std::move(image));
    tree.SetImages(images);
    // The two numbers are indices into the image list, for the normal and the selected state.
    const wxTreeItemId root = tree.AddRoot("USB Servers", 14, 14);
    for (auto _ : state) {
        for (int i = 0; i < kServers; ++i)
            tree.AppendItem(root, serverName(i), 2);
        tree.SortChildren(root);
        tree.ExpandAll();
        tree.Update();
        benchmark::DoNotOptimize(tree.GetChildrenCount(root, false));

        state.PauseTiming();
        // Removes the items but keeps the root, which the next iteration fills again.
        tree.DeleteChildren(root);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kServers);
}
BENCHMARK(BM_BareTreeInsertAndSort)->Unit(benchmark::kMicrosecond);

// Devices: 20 for each of the 50 servers; the first few servers show their
// hubs, and there the first device of each is a hub with the others on its
// ports.
constexpr int kDevicesPerServer = 20;
constexpr int kServersWithHubs = 5;
// Lies above the addresses 1 to 20 of the other devices, so the hub shares none with a device of
// its server.
constexpr std::uint32_t kHubAddress = 1000;

// On server 0, index 0 is the hub, and index 3 is "Device 01" at address 4 on the hub's port 3. On
// server 5, which has no hub, index 0 is an ordinary device at address 1. Addresses repeat between
// servers; the connection id tells them apart.
DeviceEvent deviceEvent(int server, int index)
{
    DeviceEvent event;
    event.connectionId = static_cast<std::uint16_t>(server + 1);
    event.serverSerial = wxString::Format("SER-%02d", server);
    event.serverName = serverName(server);
    event.state = DeviceEvent::kStateAttached;
    event.numConfigurations = 1;
    event.idVendor = 0x0781;
    event.idProduct = static_cast<std::uint16_t>(index);
    const bool withHubs = server < kServersWithHubs;
    if (withHubs && index == 0) {
        event.address = kHubAddress;
        event.product = "USB Hub";
        event.firstInterfaceClass = 9;
        event.numPorts = kDevicesPerServer;
        return event;
    }
    event.address = static_cast<std::uint32_t>(index + 1);
    // 7 and 20 share no factor, so a server's device names differ from each other and arrive
    // unsorted.
    event.product = wxString::Format("Device %02d", (index * 7) % kDevicesPerServer);
    event.firstInterfaceClass = index % 3 == 0 ? 3 : 8;
    event.firstInterfaceProtocol = 1;
    if (withHubs) {
        event.parentHubAddress = kHubAddress;
        // Never 0 here, because index 0 returned above as the hub; BM_BareTreeDeviceItems takes a
        // port of 0 to mean a device without a hub.
        event.parentHubPort = static_cast<std::uint8_t>(index);
    }
    return event;
}

void connectAll()
{
    for (int i = 0; i < kServers; ++i)
        Bus::post(BUS_CONNECTION_EVENT,
            serverEvent(i, ConnectionEvent::kStateConnected | ConnectionEvent::kStateHelloHandled));
    settle();
}

void disconnectAll()
{
    for (int i = 0; i < kServers; ++i)
        Bus::post(BUS_CONNECTION_EVENT, serverEvent(i, ConnectionEvent::kStateClosed));
    settle();
}

// Only posts, so the caller has to settle. A hub has index 0 and is posted before the devices on
// its ports.
void postAllDevices()
{
    for (int server = 0; server < kServers; ++server) {
        for (int index = 0; index < kDevicesPerServer; ++index)
            Bus::post(BUS_DEVICE_EVENT, deviceEvent(server, index));
    }
}

// The keys end in the serial numbers that serverEvent and deviceEvent build, so all three formats
// must agree.
void showHubsOfTheFirstServers(FakeApplication& application)
{
    for (int i = 0; i < kServersWithHubs; ++i)
        application.set(wxString::Format("/General/ShowHubs.SER-%02d", i), "1");
}

void BM_TreeDeviceEvents(benchmark::State& state)
{
    Window window;
    showHubsOfTheFirstServers(window.application);
    QVTreeCtrl& tree = *window.controller->tree();
    for (auto _ : state) {
        state.PauseTiming();
        // The servers are connected and settled outside the timing, so only the device reports and
        // the repaint are measured.
        connectAll();
        state.ResumeTiming();

        postAllDevices();
        settle();
        tree.Update();

        state.PauseTiming();
        // The root counts as well: 1 + 50 + 1000 = 1051 items, with hubs among the 1000 devices.
        if (tree.GetCount() != 1 + kServers + kServers * kDevicesPerServer)
            state.SkipWithError("the tree is not up to date");
        disconnectAll();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kServers * kDevicesPerServer);
}
BENCHMARK(BM_TreeDeviceEvents)->Unit(benchmark::kMillisecond);

void BM_BareTreeDeviceItems(benchmark::State& state)
{
    Window window;
    wxTreeCtrl& tree = *new wxTreeCtrl(window.controller->mainFrame(), wxID_ANY, wxDefaultPosition,
        wxSize(300, 400), wxTR_DEFAULT_STYLE | wxTR_MULTIPLE);
    wxVector<wxBitmapBundle> images;
    for (wxBitmapBundle& image : TreeImages::make())
        images.push_back(std::move(image));
    tree.SetImages(images);
    const wxTreeItemId root = tree.AddRoot("USB Servers", 14, 14);
    for (auto _ : state) {
        for (int server = 0; server < kServers; ++server) {
            const wxTreeItemId serverItem = tree.AppendItem(root, serverName(server), 2);
            // Items go under the server until its hub appears and under the hub from then on,
            // which relies on the hub being the first device.
            wxTreeItemId parent = serverItem;
            for (int index = 0; index < kDevicesPerServer; ++index) {
                const DeviceEvent event = deviceEvent(server, index);
                if (event.firstInterfaceClass == 9) {
                    parent = tree.AppendItem(serverItem, "20-Port Hub ", 24);
                    continue;
                }
                const wxString label = event.parentHubPort != 0
                    ? wxString::Format("(Port %u) %s ", event.parentHubPort, event.product)
                    : event.product + " ";
                // Picks one of two images by the class that deviceEvent assigns: 3 to every third
                // index, 8 to the others.
                tree.AppendItem(parent, label, event.firstInterfaceClass == 3 ? 10 : 7);
            }
            tree.SortChildren(serverItem);
            // SortChildren sorts a single level, so a hub's devices need a call of their own.
            // Without a hub, parent is still the server item, which has just been sorted.
            if (parent != serverItem)
                tree.SortChildren(parent);
        }
        tree.SortChildren(root);
        tree.ExpandAll();
        tree.Update();
        benchmark::DoNotOptimize(tree.GetCount());

        state.PauseTiming();
        tree.DeleteChildren(root);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kServers * kDevicesPerServer);
}
BENCHMARK(BM_BareTreeDeviceItems)->Unit(benchmark::kMillisecond);

// One device of the last server changes its nickname on the full tree.
void BM_TreeOneDeviceUpdate(benchmark::State& state)
{
    Window window;
    showHubsOfTheFirstServers(window.application);
    QVTreeCtrl& tree = *window.controller->tree();
    connectAll();
    postAllDevices();
    settle();
    // Has the connection id and address of a device already posted, here address 20 on the last
    // server, so it reports a known device and not a new one.
    DeviceEvent update = deviceEvent(kServers - 1, kDevicesPerServer - 1);
    int round = 0;
    for (auto _ : state) {
        // The nickname alternates from round to round, so each report differs from the one before
        // it.
        update.nickname = (++round % 2) ? "renamed" : "";
        Bus::post(BUS_DEVICE_EVENT, update);
        settle();
        tree.Update();
    }
    // Checked once after the loop: the updates must leave the same 1051 items as before.
    if (tree.GetCount() != 1 + kServers + kServers * kDevicesPerServer)
        state.SkipWithError("the tree lost items");
}
BENCHMARK(BM_TreeOneDeviceUpdate)->Unit(benchmark::kMicrosecond);

} // namespace
