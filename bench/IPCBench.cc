// The local interface over its socket: a small request answered through the
// main thread, sent one after the other by 1 client (its round trip is the
// inverse of the rate) and at once by 8 and 32 clients. The baseline serves
// the same exchanges with a bare socket server that answers on the
// connection's own thread: what connecting, framing and a thread per
// connection cost without the hand-over to the main thread.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iterator> // for std::next
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>

#include "BenchApp.h"
#include "IPCClient.h"
#include "PosixIPCServer.h"
#include "TempDir.h"

namespace {

constexpr int kRequestsPerClient = 50;
constexpr const char* kRequest = "VERSION";

// The baseline: accept, read up to the end byte, answer, close; each
// connection on a thread of its own, with no main thread involved.
class BareSocketServer {
public:
    explicit BareSocketServer(const std::string& path)
    {
        sockaddr_un address {};
        socklen_t length = 0;
        if (!makeLocalSocketAddress(path, &address, &length))
            std::abort();
        listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (bind(listen_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listen_, 5) != 0
            || pipe(stop_) != 0)
            std::abort();
        acceptor_ = std::thread([this] { acceptThreadRoutine(); });
    }
    ~BareSocketServer()
    {
        const char wake = 1;
        [[maybe_unused]] const ssize_t written = write(stop_[1], &wake, 1);
        acceptor_.join();
        // The acceptor is gone, so the list changes no more.
        for (Server& server : servers_)
            server.thread.join();
        close(listen_);
        close(stop_[0]);
        close(stop_[1]);
    }
    BareSocketServer(const BareSocketServer&) = delete;
    BareSocketServer& operator=(const BareSocketServer&) = delete;

private:
    // The thread of one connection. Its entry stays put while the thread
    // runs, since a list does not move its elements.
    struct Server {
        std::thread thread;
        bool done = false; // guarded by mutex_
    };

    void acceptThreadRoutine()
    {
        for (;;) {
            pollfd entries[2] = { { listen_, POLLIN, 0 }, { stop_[0], POLLIN, 0 } };
            if (poll(entries, 2, 1000) <= 0)
                continue;
            if (entries[1].revents != 0)
                return;
            const int client = accept(listen_, nullptr, nullptr);
            if (client < 0)
                continue;
            joinFinishedServers();
            Server& server = servers_.emplace_back();
            server.thread = std::thread([this, client, &server] { serve(client, server); });
        }
    }

    // Joins the threads whose connections are done, so that a long run
    // does not pile up ended threads. Only the acceptor calls it.
    void joinFinishedServers()
    {
        std::list<Server> finished;
        {
            std::lock_guard lock(mutex_);
            for (auto it = servers_.begin(); it != servers_.end();) {
                const auto next = std::next(it);
                if (it->done)
                    finished.splice(finished.end(), servers_, it);
                it = next;
            }
        }
        for (Server& server : finished)
            server.thread.join();
    }

    void serve(int client, Server& server)
    {
        std::string request;
        char chunk[1024];
        for (;;) {
            const ssize_t got = recv(client, chunk, sizeof chunk, 0);
            if (got <= 0)
                break;
            const void* end = std::memchr(chunk, 0x04, static_cast<std::size_t>(got));
            request.append(chunk, end ? static_cast<const char*>(end) - chunk : got);
            if (end) {
                const std::string reply = "ERROR: Unknown IPC request \"" + request + "\"";
                [[maybe_unused]] const ssize_t sent = send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
                break;
            }
        }
        close(client);
        std::lock_guard lock(mutex_);
        server.done = true;
    }

    int listen_ = -1;
    int stop_[2] = { -1, -1 };
    std::thread acceptor_;
    std::mutex mutex_;
    // Only the acceptor adds and removes entries, and the destructor reads
    // them once the acceptor has ended.
    std::list<Server> servers_;
};

// Runs the clients of one iteration while this thread, the main thread,
// handles the requests that reach it.
void runClients(benchmark::State& state, const std::string& socketPath, wxEventLoopBase* loop)
{
    const int clients = static_cast<int>(state.range(0));
    std::atomic<int> finished { 0 };
    std::atomic<int> failures { 0 };
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            IPCClientOptions options;
            options.socketPath = socketPath;
            for (int i = 0; i < kRequestsPerClient; ++i) {
                wxString reply;
                wxString error;
                if (!sendIPCCommand(kRequest, reply, error, options) || reply.empty())
                    ++failures;
                benchmark::DoNotOptimize(reply);
            }
            ++finished;
        });
    }
    // Without a loop there is nothing to serve here, so the threads are
    // simply joined; spinning would take a core from the clients.
    while (loop && finished.load() < clients) {
        BenchApp::instance().ProcessPendingEvents();
        if (!BenchApp::instance().HasPendingEvents())
            loop->DispatchTimeout(1);
    }
    for (auto& thread : threads)
        thread.join();
    if (failures.load() != 0)
        state.SkipWithError("a request failed");
}

void reportRequests(benchmark::State& state)
{
    const auto requests = static_cast<double>(state.range(0) * kRequestsPerClient);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(requests));
    // Seconds per request; with one client, the round trip.
    state.counters["per_request"] = benchmark::Counter(
        requests, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_IPCSocketRequests(benchmark::State& state)
{
    TempDir folder; // for the sockets
    std::unique_ptr<wxEventLoopBase> loop(BenchApp::instance().GetTraits()->CreateEventLoop());
    wxEventLoopActivator activator(loop.get());
    BenchApp::instance().setMainLoop(loop.get());
    PosixIPCServer::Options options;
    options.paths.requestPipe = folder / "qvclient";
    options.paths.responsePipe = folder / "qvclient_response";
    options.paths.socketDirectory = folder / "qvclient_ipc";
    PosixIPCServer server(nullptr, false, options);
    if (!server.start()) {
        state.SkipWithError("the server did not start");
        return;
    }
    for (auto _ : state)
        runClients(state, server.paths().socketPath(), loop.get());
    server.stop();
    BenchApp::instance().setMainLoop(nullptr);
    reportRequests(state);
}
BENCHMARK(BM_IPCSocketRequests)->Arg(1)->Arg(8)->Arg(32)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_BareSocketRequests(benchmark::State& state)
{
    TempDir folder; // for the sockets
    const std::string path = folder / "socket";
    BareSocketServer server(path);
    for (auto _ : state)
        runClients(state, path, nullptr);
    reportRequests(state);
}
BENCHMARK(BM_BareSocketRequests)->Arg(1)->Arg(8)->Arg(32)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
