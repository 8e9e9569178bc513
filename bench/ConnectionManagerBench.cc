// The connection manager against real servers: the stand-in server of the
// tests (one process per server) on loopback. For 1, 10 and 50 servers it
// measures the time from handing the manager their transports until every
// connection has said hello, the threads and memory each connection costs
// while connected, and the time of the shut-down until no connection is
// left. The baseline opens and closes a plain TCP connection to each
// server: the least a connection can cost.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>
#include <wx/log.h>

#include "BenchApp.h"
#include "Bus.h"
#include "BusBindings.h"
#include "ConnectionEvent.h"
#include "ConnectionManager.h"
#include "DriverSinkSlot.h"
#include "FakeApplication.h"
#include "FakeServerProcess.h"
#include "LookupStateChangePayload.h"
#include "RunTeardowns.h"
#include "TCPTransport.h"

namespace {

using Clock = std::chrono::steady_clock;

// Linux lists one directory in /proc/self/task for each thread of the process, the calling one
// included, so the difference between two calls is what counts, not the value itself.
std::size_t threadCount()
{
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

// Resident memory in KiB.
double residentKiB()
{
    // The first two fields of statm are the total and the resident size, both counted in pages.
    // With pages of 4096 bytes, 256 resident pages come out as 1024 KiB.
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024.0;
}

// The servers of one size, started once for all runs of that size; they
// end with the run's teardowns (RunTeardowns), each taking its output
// reader with it.
std::vector<std::unique_ptr<FakeServerProcess>>& servers(std::size_t count)
{
    // The vector is made once, on the first call, and handed to RunTeardowns; later calls get the
    // same one through the static reference.
    static std::vector<std::unique_ptr<FakeServerProcess>>& started = RunTeardowns::keep(
        RunTeardowns::Side::Peer, std::make_unique<std::vector<std::unique_ptr<FakeServerProcess>>>());
    // The vector only grows: after a run with 10 servers, a call for 50 starts 40 more, and a call
    // for 1 returns all of them. Callers must therefore index up to their own count, not up to
    // size().
    while (started.size() < count)
        started.push_back(std::make_unique<FakeServerProcess>());
    return started;
}

// Counts what the manager reports on the bus. The handlers change the fields while pumpUntil
// dispatches events, and its conditions read them in between.
struct Watcher {
    void handleConnectionEvent(wxThreadEvent& event)
    {
        // The state must equal 3 exactly. Events are counted, not distinct connections, so the
        // total matches the number of servers when each connection reports this state once.
        if (auto connection = Bus::payload<ConnectionEvent>(event); connection && connection->state == 3)
            ++helloDone;
        // Skip lets other handlers of the same event run after this one.
        event.Skip();
    }
    void handleShutdownApplication(wxThreadEvent& event)
    {
        shutDown = true;
        event.Skip();
    }
    std::size_t helloDone = 0;
    bool shutDown = false;
};

// Dispatches on the calling thread until done() holds; there is no time limit. The condition is
// tested again after the pending events have run, so the loop does not wait once it has been met,
// and the wait of at most 1 ms happens only with nothing pending.
void pumpUntil(wxEventLoopBase& loop, const std::function<bool()>& done)
{
    while (!done()) {
        BenchApp::instance().ProcessPendingEvents();
        // wxWidgets buffers messages logged by other threads until the main thread flushes them.
        wxLog::FlushActive();
        if (!done() && !BenchApp::instance().HasPendingEvents())
            loop.DispatchTimeout(1);
    }
}

void BM_ConnectAndShutDown(benchmark::State& state)
{
    const auto count = static_cast<std::size_t>(state.range(0));
    // With the signal ignored, writing to a socket whose peer has closed fails with an error
    // instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    auto& fakeServers = servers(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (fakeServers[i]->port() == 0) {
            state.SkipWithError("a stand-in server did not start");
            return;
        }
    }
    std::unique_ptr<wxEventLoopBase> loop(BenchApp::instance().GetTraits()->CreateEventLoop());
    // Declared after the loop, so it is destroyed first and never outlives the loop it made
    // active.
    wxEventLoopActivator activator(loop.get());
    BenchApp::instance().setMainLoop(loop.get());
    wxLog::EnableLogging(false); // every close logs its end of stream
    FakeApplication application(FakeApplication::Writes::Ignored);
    DriverSinkSlot driverSink;

    // The two times are summed over all iterations and averaged at the end; the thread and memory
    // figures are overwritten each time, so the counters show the last iteration.
    double connectSeconds = 0, shutdownSeconds = 0, threadsPerConnection = 0, kibPerConnection = 0;
    for (auto _ : state) {
        // Declared before the bindings that hold its address, so it is destroyed after them.
        Watcher watcher;
        BusBindings bindings;
        bindings.bind(BUS_CONNECTION_EVENT, &Watcher::handleConnectionEvent, &watcher);
        bindings.bind(BUS_SHUTDOWN_APPLICATION, &Watcher::handleShutdownApplication, &watcher);
        // Built before the first readings, so the manager's own construction is not charged to the
        // connections.
        auto manager = std::make_unique<ConnectionManager>(&application, &driverSink);
        const std::size_t threadsBefore = threadCount();
        const double memoryBefore = residentKiB();

        // Building the transports and posting them belongs to the connect time.
        const auto start = Clock::now();
        for (std::size_t i = 0; i < count; ++i) {
            LookupStateChangePayload change;
            change.transport = std::make_shared<TCPTransport>(-1, &application, "127.0.0.1", fakeServers[i]->port(), false);
            change.text = wxString::Format("127.0.0.1:%d", fakeServers[i]->port());
            Bus::post(BUS_LOOKUP_STATE_CHANGE, change);
        }
        pumpUntil(*loop, [&] { return watcher.helloDone == count; });
        // Taken before /proc is read again, so the readings do not lengthen the connect time. 20
        // additional threads for 10 connections would give 2 per connection.
        const auto connected = Clock::now();
        threadsPerConnection
            = static_cast<double>(threadCount() - threadsBefore) / static_cast<double>(count);
        kibPerConnection = (residentKiB() - memoryBefore) / static_cast<double>(count);

        Bus::post(BUS_SHUTDOWN_CONNECTIONS);
        pumpUntil(*loop, [&] { return watcher.shutDown; });
        const auto closed = Clock::now();
        // Destroyed after the last clock reading, so its destructor is not timed, and while the
        // watcher and its bindings still exist.
        manager.reset();

        connectSeconds += std::chrono::duration<double>(connected - start).count();
        shutdownSeconds += std::chrono::duration<double>(closed - connected).count();
        state.SetIterationTime(std::chrono::duration<double>(closed - start).count());
    }
    wxLog::EnableLogging(true);
    // The loop ends with this function, so the application must not keep its address.
    BenchApp::instance().setMainLoop(nullptr);
    const auto runs = static_cast<double>(state.iterations());
    state.counters["connect_ms"] = 1000.0 * connectSeconds / runs;
    state.counters["shutdown_ms"] = 1000.0 * shutdownSeconds / runs;
    state.counters["threads_per_conn"] = threadsPerConnection;
    state.counters["KiB_per_conn"] = kibPerConnection;
}
// Manual time makes the library use the span given to SetIterationTime, which leaves out building
// and destroying the manager.
BENCHMARK(BM_ConnectAndShutDown)->Arg(1)->Arg(10)->Arg(50)->UseManualTime()->Unit(benchmark::kMillisecond);

// Connects to the servers one after another. A TCP connect returns once the kernel has finished
// the handshake, so the time does not include the server process accepting it.
void BM_PlainConnectBaseline(benchmark::State& state)
{
    const auto count = static_cast<std::size_t>(state.range(0));
    auto& fakeServers = servers(count);
    for (auto _ : state) {
        for (std::size_t i = 0; i < count; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<std::uint16_t>(fakeServers[i]->port()));
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                state.SkipWithError("connect failed");
            ::close(fd);
        }
    }
}
BENCHMARK(BM_PlainConnectBaseline)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);

} // namespace
