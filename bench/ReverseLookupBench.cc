// The reverse listeners: how many plain servers a second can connect in,
// counted up to the transport posted to the main thread, beside a bare
// accept on the benchmark's own thread; and how long a good TLS server
// waits from its connect until its transport is posted while 0, 1 or 8
// silent peers hold handshakes of their own (which must not add to it).

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>
#include <wx/log.h>

#include "BenchApp.h"
#include "BenchPki.h"
#include "Bus.h"
#include "BusBindings.h"
#include "FakeApplication.h"
#include "LookupStateChangePayload.h"
#include "ReverseLookupService.h"
#include "SSLReverseLookupService.h"
#include "TlsServerTransport.h"
#include "Transport.h"

namespace {

using Clock = std::chrono::steady_clock;

// A silent peer holds its handshake for the transport's 5 s read time-out;
// each run of the TLS rows connects its own and stays well inside that.
constexpr double kTlsMinSeconds = 1.0;
// Each connection leaves its four-tuple in the kernel for a while; this
// many keep the rows clear of the ephemeral port range.
constexpr int kAcceptIterations = 2000;

// Whether done held before the limit passed.
bool pumpUntil(wxEventLoopBase& loop, const std::function<bool()>& done,
    std::chrono::seconds limit = std::chrono::seconds { 10 })
{
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        BenchApp::instance().ProcessPendingEvents();
        wxLog::FlushActive();
        if (!done() && !BenchApp::instance().HasPendingEvents())
            loop.DispatchTimeout(1);
    }
    return true;
}

// Counts every posted transport on the main thread; each goes with its event.
struct Collector {
    void handle(wxThreadEvent& event)
    {
        if (Bus::payload<LookupStateChangePayload>(event))
            ++posted; // the transport goes with the event
    }
    std::size_t posted = 0;
};

std::int32_t freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    socklen_t length = sizeof address;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    ::close(fd);
    return bound ? ntohs(address.sin_port) : 0;
}

int connectTo(std::int32_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Closed with a reset, so that no connection of the run lingers in
// TIME_WAIT on its port.
void resetClose(int fd)
{
    const linger abort { 1, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(fd);
}

// The loop, the collector and an application for one benchmark run.
struct Rig {
    Rig()
        : loop(BenchApp::instance().GetTraits()->CreateEventLoop())
        , activator(loop.get())
        , application(FakeApplication::Writes::Ignored)
    {
        std::signal(SIGPIPE, SIG_IGN);
        BenchApp::instance().setMainLoop(loop.get());
        bindings.bind(BUS_LOOKUP_STATE_CHANGE, &Collector::handle, &collector);
    }
    ~Rig() { BenchApp::instance().setMainLoop(nullptr); }

    std::unique_ptr<wxEventLoopBase> loop;
    wxEventLoopActivator activator;
    FakeApplication application;
    Collector collector;
    BusBindings bindings;
};

void BM_ReverseAccept(benchmark::State& state)
{
    Rig rig;
    const std::int32_t port = freePort();
    rig.application.set("/General/ReverseLookupPort", wxString::Format("%d", port));
    ReverseLookupService service(&rig.application, false);
    service.start();
    // Listening once a connect is taken.
    int probe = -1;
    for (auto deadline = Clock::now() + std::chrono::seconds { 5 }; probe == -1 && Clock::now() < deadline;)
        probe = connectTo(port);
    if (probe == -1) {
        state.SkipWithError("the listener did not come up");
        return;
    }
    const bool probed = pumpUntil(*rig.loop, [&] { return rig.collector.posted == 1; });
    resetClose(probe);
    if (!probed) {
        state.SkipWithError("the listener posted nothing");
        return;
    }

    for (auto _ : state) {
        const std::size_t before = rig.collector.posted;
        const int fd = connectTo(port);
        if (fd == -1) {
            state.SkipWithError("connect failed");
            break;
        }
        const bool posted = pumpUntil(*rig.loop, [&] { return rig.collector.posted > before; });
        resetClose(fd);
        if (!posted) {
            state.SkipWithError("a connection was never posted");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    service.stop();
}
// Wall time: most of an accept's cost is waiting for the listener thread.
BENCHMARK(BM_ReverseAccept)->Iterations(kAcceptIterations)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The least an accepted connection costs: connect and accept on this
// thread, no listener thread, no peer address text, no transport, no post.
void BM_BareAccept(benchmark::State& state)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener, 10) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener);
        state.SkipWithError("no listener");
        return;
    }
    const std::int32_t port = ntohs(address.sin_port);
    for (auto _ : state) {
        const int fd = connectTo(port);
        const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        benchmark::DoNotOptimize(accepted);
        ::close(accepted);
        resetClose(fd);
    }
    state.SetItemsProcessed(state.iterations());
    ::close(listener);
}
BENCHMARK(BM_BareAccept)->Iterations(kAcceptIterations)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A good TLS server connects and plays its side of the handshake; the
// time runs until its transport reaches the main thread. Argument: silent
// peers connected before, each holding a handshake.
void BM_TlsGoodPeerWait(benchmark::State& state)
{
    const auto silentCount = static_cast<std::size_t>(state.range(0));
    if (!BenchPki::instance().ok()) {
        state.SkipWithError("openssl could not make the certificates");
        return;
    }
    Rig rig;
    const std::int32_t port = freePort();
    rig.application.set("/General/SSLReverseLookupPort", wxString::Format("%d", port));
    rig.application.set("/General/SSLCAFile", wxString(BenchPki::instance().caFile()));
    SSLReverseLookupService service(&rig.application, false);
    service.start();

    // Listening once a connect is taken; the probe's handshake ends as soon
    // as it is reset.
    int probe = -1;
    for (auto deadline = Clock::now() + std::chrono::seconds { 5 }; probe == -1 && Clock::now() < deadline;)
        probe = connectTo(port);
    if (probe == -1) {
        state.SkipWithError("the listener did not come up");
        return;
    }
    resetClose(probe);
    if (!pumpUntil(*rig.loop, [&] { return service.pendingHandshakeCount() == 0; })) {
        state.SkipWithError("the probe's handshake did not end");
        return;
    }

    std::vector<int> silent;
    for (auto deadline = Clock::now() + std::chrono::seconds { 5 };
         silent.size() < silentCount && Clock::now() < deadline;) {
        if (const int fd = connectTo(port); fd != -1)
            silent.push_back(fd);
    }
    if (!pumpUntil(*rig.loop, [&] { return service.pendingHandshakeCount() == silentCount; })) {
        state.SkipWithError("the silent peers hold no handshakes");
        for (const int fd : silent)
            resetClose(fd);
        return;
    }

    double handshakeSeconds = 0;
    for (auto _ : state) {
        const std::size_t before = rig.collector.posted;
        const auto start = Clock::now();
        const int fd = connectTo(port);
        if (fd == -1) {
            state.SkipWithError("connect failed");
            break;
        }
        // As servers do: each handshake message goes out at once, not after
        // the client's delayed acknowledgement of the one before.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        TlsServerTransport server(rig.application, fd, BenchPki::instance().serverCert().c_str(),
            BenchPki::instance().serverKey().c_str());
        auto handshake = std::async(std::launch::async, [&server] { return server.handshake(); });
        const bool handedOn = pumpUntil(*rig.loop, [&] { return rig.collector.posted > before; });
        const auto posted = Clock::now();
        if (!handshake.get() || !handedOn) {
            state.SkipWithError("the handshake failed");
            break;
        }
        handshakeSeconds += std::chrono::duration<double>(posted - start).count();
        state.SetIterationTime(std::chrono::duration<double>(posted - start).count());
    }
    // The silent peers must still have held their handshakes, or the row
    // measured something else.
    if (service.pendingHandshakeCount() != silentCount)
        state.SkipWithError("a silent peer's handshake ended during the run");
    if (state.iterations() > 0)
        state.counters["wait_ms"] = 1000.0 * handshakeSeconds / static_cast<double>(state.iterations());
    for (const int fd : silent)
        resetClose(fd);
    service.stop();
}
BENCHMARK(BM_TlsGoodPeerWait)
    ->Arg(0)
    ->Arg(1)
    ->Arg(8)
    ->MinTime(kTlsMinSeconds)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
