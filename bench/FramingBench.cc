// Framing throughput over a real loopback TCP connection: sendMsg on one
// end, readMsg on the other (a thread of its own), for whole messages of
// 64 B to 1 MiB, text-like and random. The baseline in the same run moves
// the same message bytes over the same kind of connection with plain send
// and recv into a reused buffer: the least the socket costs. Both report
// message bytes per second; read the ratio.
//
// The transport is a parameter: each kind builds its transport over one end
// of the connected pair, so a TLS transport is measured by adding its kind.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime> // for clock_gettime
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <wx/log.h>

#include "BenchPki.h"
#include "Connection.h"
#include "DescriptorTransport.h"
#include "FakeApplication.h"
#include "Message.h"
#include "TCPTransport.h"
#include "TlsServerTransport.h"
#include "Transport.h"

namespace {

// Bytes sent per iteration, so small messages are measured over many.
constexpr std::size_t kBatchBytes = 4u << 20;
// Distinct messages cycled through, so the compressor does not meet the same
// bytes every time.
constexpr std::size_t kDistinctMessages = 8;

// The two ends of one measured stream, built over a connected pair.
struct TransportPair {
    std::unique_ptr<Transport> sender;
    std::unique_ptr<Transport> receiver;
};

struct TransportKind {
    const char* name;
    TransportPair (*make)(Application& application, int senderFd, int receiverFd);
};

TransportPair makeDescriptorPair(Application& application, int senderFd, int receiverFd)
{
    return { std::make_unique<DescriptorTransport>(application, senderFd),
        std::make_unique<DescriptorTransport>(application, receiverFd) };
}

// The client's own TLS transport, made around a connected socket as for a
// server that reached the client; the other end is a TLS server of the
// benchmark's.
TransportPair makeTlsPair(Application&, int senderFd, int receiverFd)
{
    static FakeApplication application(FakeApplication::Writes::Ignored);
    const BenchPki& pki = BenchPki::instance();
    if (!pki.ok())
        return {};
    application.set("/General/SSLCAFile", pki.caFile());
    auto server = std::make_unique<TlsServerTransport>(
        application, receiverFd, pki.serverCert().c_str(), pki.serverKey().c_str());
    auto handshake = std::async(std::launch::async, [&server] { return server->handshake(); });
    auto client = std::make_unique<TCPTransport>(senderFd, &application, "127.0.0.1", 7574, true);
    if (!handshake.get() || !client->setupSucceeded())
        return {};
    return { std::move(client), std::move(server) };
}

// The client's own plain TCP transport on both ends: the prefix and the body
// go in one write, and the reader takes what has arrived.
TransportPair makeTcpPair(Application& application, int senderFd, int receiverFd)
{
    return { std::make_unique<TCPTransport>(senderFd, &application, "127.0.0.1", 7575, false),
        std::make_unique<TCPTransport>(receiverFd, &application, "127.0.0.1", 7575, false) };
}

// The other way round: the benchmark's server sends, the client's TLS
// transport reads.
TransportPair makeTlsInPair(Application& application, int senderFd, int receiverFd)
{
    TransportPair ends = makeTlsPair(application, receiverFd, senderFd);
    return { std::move(ends.receiver), std::move(ends.sender) };
}

const TransportKind kPlainTcp { "plain", &makeDescriptorPair };
const TransportKind kTcp { "tcp", &makeTcpPair };
const TransportKind kTls { "tls", &makeTlsPair };
const TransportKind kTlsIn { "tls-in", &makeTlsInPair };

// A connected loopback TCP pair: {client end, server end}; {-1, -1} on failure.
std::pair<int, int> loopbackPair()
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener, 1) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener);
        return { -1, -1 };
    }
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(client);
        ::close(listener);
        return { -1, -1 };
    }
    const int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    return { client, server };
}

std::vector<std::uint8_t> payloadBytes(std::size_t count, bool compressible, std::uint32_t seed)
{
    std::vector<std::uint8_t> bytes(count);
    if (compressible) {
        static constexpr char kLine[] = "device 0x%04x on hub 3 port 2 reports state bound to this client\n";
        for (std::size_t i = 0; i < count; ++i)
            bytes[i]
                = static_cast<std::uint8_t>(kLine[(i + seed) % (sizeof kLine - 1)] + (i / 4096 + seed) % 3);
    } else {
        std::mt19937 generator(seed);
        for (auto& byte : bytes)
            byte = static_cast<std::uint8_t>(generator());
    }
    return bytes;
}

std::vector<std::unique_ptr<Message>> makeMessages(std::size_t size, bool compressible)
{
    std::vector<std::unique_ptr<Message>> messages;
    for (std::size_t i = 0; i < kDistinctMessages; ++i) {
        auto message
            = Message::create(MSG_BULK_INT_TRANSFER, static_cast<std::uint32_t>(size - Message::kHeaderSize));
        const auto payload
            = payloadBytes(message->payloadLength(), compressible, static_cast<std::uint32_t>(i));
        std::copy(payload.begin(), payload.end(), message->payload().begin());
        messages.push_back(std::move(message));
    }
    return messages;
}

// CPU time of the whole process, every thread together.
double processCpuSeconds()
{
    timespec now {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Bytes per second of CPU time spent by every thread of the process (the
// writer, the reader, the send thread): what the framing costs, which on a
// busy machine says more than the wall clock, for which the threads wait
// their turn.
void reportCpuRate(benchmark::State& state, std::uint64_t bytes, double cpuSeconds)
{
    if (cpuSeconds > 0)
        state.counters["bytes_per_cpu_second"] = benchmark::Counter(static_cast<double>(bytes) / cpuSeconds,
            benchmark::Counter::kDefaults, benchmark::Counter::kIs1024);
}

// Waits until the reader has caught up with the writer, asleep rather than
// spinning, so the wait costs no CPU time that the rates would count.
void waitFor(const std::atomic<std::uint64_t>& counter, std::uint64_t target)
{
    for (std::uint64_t seen = counter.load(std::memory_order_acquire); seen < target;
         seen = counter.load(std::memory_order_acquire))
        counter.wait(seen, std::memory_order_acquire);
}

void BM_Framing(benchmark::State& state, const TransportKind& kind)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    const bool compressible = state.range(1) != 0;
    const std::size_t perBatch = std::max<std::size_t>(1, kBatchBytes / size);

    FakeApplication application(FakeApplication::Writes::Ignored);
    const auto [clientFd, serverFd] = loopbackPair();
    if (clientFd < 0) {
        state.SkipWithError("no loopback connection");
        return;
    }
    TransportPair ends = kind.make(application, clientFd, serverFd);
    if (!ends.sender || !ends.receiver) {
        state.SkipWithError("the transports could not be set up");
        return;
    }
    Connection sender(1, "", std::move(ends.sender), nullptr, application);
    Connection receiver(2, "", std::move(ends.receiver), nullptr, application);
    const auto messages = makeMessages(size, compressible);

    std::atomic<std::uint64_t> received { 0 };
    std::thread reader([&receiver, &received] {
        wxLog::EnableLogging(false); // the end of the stream is no news here
        while (auto message = receiver.transport().readMsg()) {
            benchmark::DoNotOptimize(message->bytes().data());
            received.fetch_add(1, std::memory_order_release);
            received.notify_all();
        }
    });

    std::uint64_t sent = 0;
    const double cpuBefore = processCpuSeconds();
    for (auto _ : state) {
        for (std::size_t i = 0; i < perBatch; ++i) {
            // As the send thread does while more messages wait behind this one.
            if (!sender.transport().sendMsg(*messages[i % kDistinctMessages], i + 1 < perBatch)) {
                state.SkipWithError("sendMsg failed");
                break;
            }
        }
        sent += perBatch;
        waitFor(received, sent);
    }
    reportCpuRate(state, sent * size, processCpuSeconds() - cpuBefore);

    sender.transport().close();
    reader.join();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * perBatch * size));
    state.SetLabel(kind.name);
}

// Messages handed to Connection::queueMessage by a thread other than the
// main one, as the protocol handler and the driver hand theirs, and read by
// the peer's framing: the send path as a whole, beside BM_Framing's bare
// sendMsg for the same sizes.
void BM_QueueToWire(benchmark::State& state, const TransportKind& kind)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    const bool compressible = state.range(1) != 0;
    const std::size_t perBatch = std::max<std::size_t>(1, kBatchBytes / size);

    FakeApplication application(FakeApplication::Writes::Ignored);
    const auto [clientFd, serverFd] = loopbackPair();
    if (clientFd < 0) {
        state.SkipWithError("no loopback connection");
        return;
    }
    TransportPair ends = kind.make(application, clientFd, serverFd);
    if (!ends.sender || !ends.receiver) {
        state.SkipWithError("the transports could not be set up");
        return;
    }
    Connection sender(1, "", std::move(ends.sender), nullptr, application);
    Connection receiver(2, "", std::move(ends.receiver), nullptr, application);
    const auto messages = makeMessages(size, compressible);
    sender.startTransferThreads();

    std::atomic<std::uint64_t> received { 0 };
    std::thread reader([&receiver, &received] {
        wxLog::EnableLogging(false);
        while (auto message = receiver.transport().readMsg()) {
            benchmark::DoNotOptimize(message->bytes().data());
            received.fetch_add(1, std::memory_order_release);
            received.notify_all();
        }
    });

    // The benchmark's own thread is the main one, which always queues; the
    // producer is a thread of its own, as the connection's users are.
    const double cpuBefore = processCpuSeconds();
    std::uint64_t produced = 0;
    std::thread producer([&] {
        std::uint64_t sent = 0;
        for (auto _ : state) {
            for (std::size_t i = 0; i < perBatch; ++i) {
                const Message& original = *messages[i % kDistinctMessages];
                auto copy = Message::create(original.type(), original.payloadLength());
                std::copy(original.bytes().begin(), original.bytes().end(), copy->bytes().begin());
                sender.queueMessage(std::move(copy));
            }
            sent += perBatch;
            waitFor(received, sent);
        }
        produced = sent;
    });
    producer.join();
    reportCpuRate(state, produced * size, processCpuSeconds() - cpuBefore);

    sender.transport().close();
    sender.stopReceiveThread();
    sender.stopSendThread();
    reader.join();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * perBatch * size));
    state.SetLabel(kind.name);
}

void BM_SocketCopy(benchmark::State& state)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    const bool compressible = state.range(1) != 0;
    const std::size_t perBatch = std::max<std::size_t>(1, kBatchBytes / size);

    const auto [clientFd, serverFd] = loopbackPair();
    if (clientFd < 0) {
        state.SkipWithError("no loopback connection");
        return;
    }
    const auto messages = makeMessages(size, compressible);

    std::atomic<std::uint64_t> receivedBytes { 0 };
    std::thread reader([fd = serverFd, &receivedBytes] {
        std::vector<std::uint8_t> buffer(1 << 20);
        for (;;) {
            const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (got <= 0)
                return;
            receivedBytes.fetch_add(static_cast<std::uint64_t>(got), std::memory_order_release);
            receivedBytes.notify_all();
        }
    });

    std::uint64_t sentBytes = 0;
    const double cpuBefore = processCpuSeconds();
    for (auto _ : state) {
        for (std::size_t i = 0; i < perBatch; ++i) {
            const auto bytes = messages[i % kDistinctMessages]->bytes();
            std::size_t written = 0;
            while (written < bytes.size()) {
                const ssize_t moved
                    = ::send(clientFd, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
                if (moved <= 0) {
                    state.SkipWithError("send failed");
                    break;
                }
                written += static_cast<std::size_t>(moved);
            }
        }
        sentBytes += perBatch * size;
        waitFor(receivedBytes, sentBytes);
    }
    reportCpuRate(state, sentBytes, processCpuSeconds() - cpuBefore);

    ::shutdown(clientFd, SHUT_RDWR);
    reader.join();
    ::close(clientFd);
    ::close(serverFd);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * perBatch * size));
}

void framingSizes(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgNames({ "size", "compressible" });
    for (const std::int64_t size : { 64, 4096, 65536, 1 << 20 })
        for (const std::int64_t compressible : { 1, 0 })
            benchmark->Args({ size, compressible });
    benchmark->UseRealTime()->Unit(benchmark::kMicrosecond);
}

} // namespace

BENCHMARK_CAPTURE(BM_Framing, plain, kPlainTcp)->Apply(framingSizes);
BENCHMARK_CAPTURE(BM_Framing, tcp, kTcp)->Apply(framingSizes);
BENCHMARK_CAPTURE(BM_Framing, tls, kTls)->Apply(framingSizes);
BENCHMARK_CAPTURE(BM_Framing, tlsIn, kTlsIn)->Apply(framingSizes);
BENCHMARK_CAPTURE(BM_QueueToWire, tcp, kTcp)->Apply(framingSizes);
BENCHMARK_CAPTURE(BM_QueueToWire, tls, kTls)->Apply(framingSizes);
BENCHMARK(BM_SocketCopy)->Apply(framingSizes);
