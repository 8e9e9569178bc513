// The main window's tree fed through the bus, as the connections feed it,
// until it is up to date; beside it, the least the toolkit needs to show
// the same items: inserting them into a bare tree control and sorting once.

#include <memory>

#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/treectrl.h>

#include "Bus.h"
#include "ConnectionEvent.h"
#include "FakeApplication.h"
#include "GUIController.h"
#include "Language.h"
#include "MainFrame.h"
#include "QVTreeCtrl.h"
#include "TreeImages.h"

namespace {

constexpr int kServers = 50;

wxString serverName(int index)
{
    return wxString::Format("server-%02d", (index * 37) % kServers);
}

ConnectionEvent serverEvent(int index, std::int32_t state)
{
    ConnectionEvent event;
    event.connectionId = static_cast<std::uint16_t>(index + 1);
    event.state = state;
    event.serverName = serverName(index);
    event.serverSerial = wxString::Format("SER-%02d", index);
    return event;
}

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
    ~Window()
    {
        controller->stop();
        controller.reset();
        settle();
        wxTheApp->ProcessIdle();
    }

    FakeApplication application { FakeApplication::Writes::Ignored };
    std::unique_ptr<GUIController> controller;
};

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
        if (tree.GetChildrenCount(tree.GetRootItem(), false) != kServers)
            state.SkipWithError("the tree is not up to date");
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
    wxTreeCtrl& tree = *new wxTreeCtrl(window.controller->mainFrame(), wxID_ANY, wxDefaultPosition,
        wxSize(300, 400), wxTR_DEFAULT_STYLE | wxTR_MULTIPLE);
    wxVector<wxBitmapBundle> images;
    for (wxBitmapBundle& image : TreeImages::make())
        images.push_back(std::move(image));
    tree.SetImages(images);
    const wxTreeItemId root = tree.AddRoot("USB Servers", 14, 14);
    for (auto _ : state) {
        for (int i = 0; i < kServers; ++i)
            tree.AppendItem(root, serverName(i), 2);
        tree.SortChildren(root);
        tree.ExpandAll();
        tree.Update();
        benchmark::DoNotOptimize(tree.GetChildrenCount(root, false));

        state.PauseTiming();
        tree.DeleteChildren(root);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kServers);
}
BENCHMARK(BM_BareTreeInsertAndSort)->Unit(benchmark::kMicrosecond);

} // namespace
