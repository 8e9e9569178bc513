// The rendezvous channel against loopback TCP, in the same run: framed
// messages of 64 B to 1 MiB through sendMsg and readMsg, as throughput (one
// side writes, the other reads on a thread of its own) and as round trips
// (a message out and the same message back). The Skylane rows run two of
// our transports on loopback UDP, one waiting for the ENet connection and
// one opening it; the TCP rows run TCPTransport on a loopback TCP pair.
// Read the ratio: loopback has no loss, so the figures show what ENet and
// the channel's threads cost, not what a real path would give. The TLS rows
// run the same with the client's TLS on the sending end and a TLS server of
// the benchmark's at the other: over the channel, and over loopback TCP.

#include <netinet/in.h>
#include <netinet/tcp.h> // for TCP_NODELAY
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <wx/log.h>

#include "Connection.h"
#include "FakeApplication.h"
#include "BenchPki.h"
#include "Message.h"
#include "SkylaneChannel.h"
#include "SkylaneTransport.h"
#include "TCPTransport.h"
#include "TlsServerTransport.h"
#include "Transport.h"
#include "UdpEndpoint.h"

namespace {

// Bytes sent per iteration of the throughput runs, so small messages are
// measured over many.
constexpr std::size_t kBatchBytes = 4u << 20;
constexpr std::array<std::uint8_t, 16> kPeerId { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 };

// Two connected transports, each inside a connection that is never started
// (the framing needs its owner).
struct Ends {
    std::unique_ptr<Connection> sender;
    std::unique_ptr<Connection> receiver;
};

Ends makeSkylaneEnds(FakeApplication& application)
{
    UdpEndpoint waitingSocket;
    UdpEndpoint openingSocket;
    const std::uint16_t waitingPort = waitingSocket.port();
    auto waiting = std::make_unique<SkylaneTransport>(
        &application, "127.0.0.1", 7575, false, waitingSocket.handOver(true, 0, kPeerId));
    auto opening = std::make_unique<SkylaneTransport>(
        &application, "127.0.0.1", 7575, false, openingSocket.handOver(false, waitingPort, kPeerId));
    auto waited = std::async(std::launch::async, [&waiting] { return waiting->connect(); });
    const bool opened = opening->connect().empty();
    if (!waited.get().empty() || !opened)
        return {};
    return { std::make_unique<Connection>(1, "", std::move(opening), nullptr, application),
        std::make_unique<Connection>(2, "", std::move(waiting), nullptr, application) };
}

Ends makeTcpEnds(FakeApplication& application)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener);
        return {};
    }
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(client);
        ::close(listener);
        return {};
    }
    const int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    return { std::make_unique<Connection>(1, "",
                 std::make_unique<TCPTransport>(client, &application, "127.0.0.1", 7575, false), nullptr, application),
        std::make_unique<Connection>(2, "",
            std::make_unique<TCPTransport>(server, &application, "127.0.0.1", 7575, false), nullptr, application) };
}

// The client's TLS over the channel, opening it; the other end a TLS
// server over a plain channel that waits.
Ends makeSkylaneTlsEnds(FakeApplication& application)
{
    const BenchPki& pki = BenchPki::instance();
    if (!pki.ok())
        return {};
    application.set("/General/SSLCAFile", wxString::FromUTF8(pki.caFile()));
    UdpEndpoint waitingSocket;
    UdpEndpoint openingSocket;
    const std::uint16_t waitingPort = waitingSocket.port();
    auto waiting = std::make_unique<SkylaneTransport>(
        &application, "127.0.0.1", 7575, false, waitingSocket.handOver(true, 0, kPeerId));
    auto opening = std::make_unique<SkylaneTransport>(
        &application, "127.0.0.1", 7575, true, openingSocket.handOver(false, waitingPort, kPeerId));
    auto served = std::async(std::launch::async, [&application, &pki, &waiting]() -> std::unique_ptr<Transport> {
        if (!waiting->connect().empty())
            return nullptr;
        auto server = std::make_unique<TlsServerTransport>(
            application, std::move(waiting), pki.serverCert().c_str(), pki.serverKey().c_str());
        return server->handshake() ? std::move(server) : nullptr;
    });
    const bool opened = opening->connect().empty();
    std::unique_ptr<Transport> server = served.get();
    if (!server || !opened)
        return {};
    return { std::make_unique<Connection>(1, "", std::move(opening), nullptr, application),
        std::make_unique<Connection>(2, "", std::move(server), nullptr, application) };
}

// The client's TLS over loopback TCP, on the socket a server opened to it;
// the other end the same TLS server on the accepted socket.
Ends makeTcpTlsEnds(FakeApplication& application)
{
    const BenchPki& pki = BenchPki::instance();
    if (!pki.ok())
        return {};
    application.set("/General/SSLCAFile", wxString::FromUTF8(pki.caFile()));
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener);
        return {};
    }
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(client);
        ::close(listener);
        return {};
    }
    const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    // A message goes as several records, several writes: without this the
    // round trips would measure the stack's delayed acknowledgements.
    const int on = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto server = std::make_unique<TlsServerTransport>(
        application, accepted, pki.serverCert().c_str(), pki.serverKey().c_str());
    auto handshake = std::async(std::launch::async, [&server] { return server->handshake(); });
    auto tls = std::make_unique<TCPTransport>(client, &application, "127.0.0.1", 7574, true);
    if (!handshake.get() || !tls->setupSucceeded())
        return {};
    return { std::make_unique<Connection>(1, "", std::move(tls), nullptr, application),
        std::make_unique<Connection>(2, "", std::move(server), nullptr, application) };
}

struct Kind {
    const char* name;
    Ends (*make)(FakeApplication& application);
};

const Kind kSkylane { "skylane", &makeSkylaneEnds };
const Kind kTcp { "tcp", &makeTcpEnds };
const Kind kSkylaneTls { "skylane-tls", &makeSkylaneTlsEnds };
const Kind kTcpTls { "tcp-tls", &makeTcpTlsEnds };

std::unique_ptr<Message> makeMessage(std::size_t size)
{
    // Random bytes: LZ4 cannot shrink them, so both transports carry the
    // full size.
    auto message = Message::create(MSG_BULK_INT_TRANSFER, static_cast<std::uint32_t>(size - Message::kHeaderSize));
    std::mt19937 generator(static_cast<std::uint32_t>(size));
    for (auto& byte : message->payload())
        byte = static_cast<std::uint8_t>(generator());
    return message;
}

void waitFor(const std::atomic<std::uint64_t>& counter, std::uint64_t target)
{
    for (std::uint64_t seen = counter.load(std::memory_order_acquire); seen < target;
         seen = counter.load(std::memory_order_acquire))
        counter.wait(seen, std::memory_order_acquire);
}

void BM_Throughput(benchmark::State& state, const Kind& kind)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    const std::size_t perBatch = std::max<std::size_t>(1, kBatchBytes / size);
    FakeApplication application(FakeApplication::Writes::Ignored);
    Ends ends = kind.make(application);
    if (!ends.sender) {
        state.SkipWithError("the transports could not be connected");
        return;
    }
    const auto message = makeMessage(size);

    std::atomic<std::uint64_t> received { 0 };
    std::thread reader([&ends, &received] {
        wxLog::EnableLogging(false); // the end of the stream is no news here
        while (auto got = ends.receiver->transport().readMsg()) {
            benchmark::DoNotOptimize(got->bytes().data());
            received.fetch_add(1, std::memory_order_release);
            received.notify_all();
        }
    });

    std::uint64_t sent = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < perBatch; ++i) {
            if (!ends.sender->transport().sendMsg(*message, i + 1 < perBatch)) {
                state.SkipWithError("sendMsg failed");
                break;
            }
        }
        sent += perBatch;
        waitFor(received, sent);
    }
    ends.receiver->transport().close();
    reader.join();
    ends.sender->transport().close();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * perBatch * size));
    state.SetLabel(kind.name);
}

void BM_RoundTrip(benchmark::State& state, const Kind& kind)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    FakeApplication application(FakeApplication::Writes::Ignored);
    Ends ends = kind.make(application);
    if (!ends.sender) {
        state.SkipWithError("the transports could not be connected");
        return;
    }
    const auto message = makeMessage(size);

    // The far side sends every message straight back.
    std::thread echo([&ends] {
        wxLog::EnableLogging(false);
        while (auto got = ends.receiver->transport().readMsg()) {
            if (!ends.receiver->transport().sendMsg(*got, false))
                return;
        }
    });

    for (auto _ : state) {
        if (!ends.sender->transport().sendMsg(*message, false)) {
            state.SkipWithError("sendMsg failed");
            break;
        }
        auto back = ends.sender->transport().readMsg();
        if (!back) {
            state.SkipWithError("readMsg failed");
            break;
        }
        benchmark::DoNotOptimize(back->bytes().data());
    }
    ends.receiver->transport().close();
    echo.join();
    ends.sender->transport().close();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    state.SetLabel(kind.name);
}

void sizes(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgNames({ "size" });
    for (const std::int64_t size : { 64, 4096, 65536, 1 << 20 })
        benchmark->Args({ size });
    benchmark->UseRealTime()->Unit(benchmark::kMicrosecond);
}

} // namespace

BENCHMARK_CAPTURE(BM_Throughput, tcp, kTcp)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Throughput, skylane, kSkylane)->Apply(sizes);
BENCHMARK_CAPTURE(BM_RoundTrip, tcp, kTcp)->Apply(sizes);
BENCHMARK_CAPTURE(BM_RoundTrip, skylane, kSkylane)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Throughput, tcpTls, kTcpTls)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Throughput, skylaneTls, kSkylaneTls)->Apply(sizes);
BENCHMARK_CAPTURE(BM_RoundTrip, tcpTls, kTcpTls)->Apply(sizes);
BENCHMARK_CAPTURE(BM_RoundTrip, skylaneTls, kSkylaneTls)->Apply(sizes);
