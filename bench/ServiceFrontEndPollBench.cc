// One poll of the service front end: the client-state report parsed,
// every connection and device element printed and looked up in the
// previous report's text, for reports of 10, 100 and 500 devices over five
// servers. Beside it, in the same run, parsing the same report alone,
// which any reader of the report pays: the ratio is the poll's own share.

#include <string>

#include <benchmark/benchmark.h>
#include <tinyxml2.h>

#include "ClientStatePoll.h"
#include "ConnectionEvent.h"
#include "DeviceEvent.h"

namespace {

constexpr int kPolledServers = 5;

// A report as the service prints it: five servers, the devices spread over
// them, every third in use.
std::string report(int devices)
{
    tinyxml2::XMLDocument document;
    tinyxml2::XMLElement* root = document.NewElement("state");
    document.InsertEndChild(root);
    tinyxml2::XMLElement* servers[kPolledServers] {};
    for (int s = 0; s < kPolledServers; ++s) {
        servers[s] = document.NewElement("server");
        root->InsertEndChild(servers[s]);
        ConnectionEvent connection;
        connection.connectionId = static_cast<std::uint16_t>(s + 1);
        connection.serverName = wxString::Format("Server %d", s);
        connection.serverSerial = wxString::Format("SER-%04d", s);
        connection.host = wxString::Format("10.0.0.%d", s + 1);
        connection.port = 7575;
        connection.state = 3;
        connection.connectedTime = 1709647629;
        servers[s]->InsertEndChild(connection.toXML(document));
    }
    for (int d = 0; d < devices; ++d) {
        DeviceEvent device;
        device.connectionId = static_cast<std::uint16_t>(d % kPolledServers + 1);
        device.address = static_cast<std::uint32_t>(100 + d);
        device.vendor = "Acme";
        device.product = wxString::Format("Device %d", d);
        device.idVendor = 0x0781;
        device.idProduct = static_cast<std::uint16_t>(0x5500 + d % 7);
        device.state = d % 3 == 0 ? 3 : 1;
        device.serverSerial = wxString::Format("SER-%04d", d % kPolledServers);
        device.serverName = wxString::Format("Server %d", d % kPolledServers);
        device.deviceSerial = wxString::Format("SN-%06d", d);
        if (d % 3 == 0)
            device.boundClientHostname = "desk.lab";
        servers[d % kPolledServers]->InsertEndChild(device.toXML(document));
    }
    tinyxml2::XMLPrinter printer(nullptr, false);
    document.Print(&printer);
    return std::string(printer.CStr());
}

ClientStatePoll::Receivers counting(int& handedOn)
{
    return {
        .connection = [&handedOn](const ConnectionEvent&) { ++handedOn; },
        .device = [&handedOn](const DeviceEvent&) { ++handedOn; },
        .serialBound = [&handedOn](const OsDeviceBoundEventPayload&) { ++handedOn; },
    };
}

// The poll of a service whose state did not change: nothing is handed on.
void BM_PollUnchangedReport(benchmark::State& state)
{
    const std::string text = report(static_cast<int>(state.range(0)));
    int handedOn = 0;
    ClientStatePoll poll(counting(handedOn));
    benchmark::DoNotOptimize(poll.compare(text));
    handedOn = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(poll.compare(text));
    if (handedOn != 0)
        state.SkipWithError("an unchanged report handed something on");
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_PollUnchangedReport)->Arg(10)->Arg(100)->Arg(500);

// The baseline: the same report parsed, nothing else.
void BM_ParseReportAlone(benchmark::State& state)
{
    const std::string text = report(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        tinyxml2::XMLDocument document;
        benchmark::DoNotOptimize(document.Parse(text.data(), text.size()));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseReportAlone)->Arg(10)->Arg(100)->Arg(500);

} // namespace
