// A used device's transfers through the whole road: the simulated host puts
// them on the client driver's endpoints, the driver carries each as one
// driver message over a real connection (framing, loopback TCP) to the
// stand-in server, which plays an echo device, and completes it with the
// reply. Bulk OUT and IN of 512 B to 1 MiB (bytes and transfers per second),
// one control transfer's round trip, and the time to enumerate a device
// from its use request to its configuration.
//
// The baselines send the same bytes over a bare loopback socket to an echo
// thread in this process, request and reply shaped like the driver's: what
// moving the data costs without driver, host, framing or server.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>
#include <wx/log.h>

#include "BenchApp.h"
#include "Bus.h"
#include "ClientDriverServices.h"
#include "ConnectionManager.h"
#include "DriverSinkSlot.h"
#include "FakeApplication.h"
#include "FakeServerProcess.h"
#include "IOUSBHostCIMessageStatus.h"
#include "IOUSBHostControllerInterface.h"
#include "LookupStateChangePayload.h"
#include "Message.h"
#include "MessageType.h"
#include "OSX11ClientDriver.h"
#include "ProtocolHandler.h"
#include "SimulatedHostController.h"
#include "TCPTransport.h"
#include "UsbSetupPacket.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kServerAddress = 7;
constexpr std::uint16_t kConnectionId = 1; // the manager's first
constexpr std::uint8_t kBulkOut = 0x02;
constexpr std::uint8_t kBulkIn = 0x81;
// The driver's request and reply heads: a bulk request without data, a
// bulk reply's result, a control request and its reply with 18 bytes.
constexpr std::size_t kBulkRequestSize = 46;
constexpr std::size_t kBulkReplySize = 37;
constexpr std::size_t kCtrlRequestSize = 49;
constexpr std::size_t kCtrlReplySize = 49 + 18;

BenchApp& app()
{
    return *static_cast<BenchApp*>(wxAppConsole::GetInstance());
}

// The application's part for the driver: the connection manager carries
// its messages.
class ManagerServices : public ClientDriverServices {
public:
    ConnectionManager* manager = nullptr;

    bool sendToConnection(std::uint16_t connectionId, std::unique_ptr<Message>& message) override
    {
        return manager && manager->sendToConnection(connectionId, message);
    }
    bool getServerVersion(
        std::uint16_t, std::uint8_t* major, std::uint8_t* minor, std::uint8_t* revision) override
    {
        *major = 4;
        *minor = 2;
        *revision = 0;
        return true;
    }
    wxString getConnectionText(std::uint16_t) override { return "BENCH"; }
    bool traceMsgs() const override { return false; }
    bool lookupDeviceIdsByAddress(
        std::uint16_t, std::uint32_t, std::uint16_t*, std::uint16_t*, wxString*) override
    {
        return false;
    }
    bool lookupParentHub(std::uint16_t, std::uint32_t, ParentHub*) override { return false; }
};

// The road, built once for every benchmark of the run: server, connection,
// driver and the device in use.
class Road {
public:
    Road()
        : server_(FakeServerProcess::Options { .extraArguments = { "--quiet-transfers" } })
    {
        if (server_.port() == 0 || !server_.command("usb-device " + std::to_string(kServerAddress) + " echo"))
            return;
        loop_.reset(app().GetTraits()->CreateEventLoop());
        wxEventLoopActivator activator(loop_.get());
        app().setMainLoop(loop_.get());
        ConnectionManager::Options options;
        options.connection.createMessageHandler = ProtocolHandler::factory();
        manager_ = std::make_unique<ConnectionManager>(&application_, &slot_, options);
        services_.manager = manager_.get();
        driver_ = std::make_unique<OSX11ClientDriver>(&services_);
        if (!driver_->bindToDriver())
            return;
        slot_.set(driver_.get());
        LookupStateChangePayload change;
        change.transport = new TCPTransport(-1, &application_, "127.0.0.1", server_.port(), false);
        change.text = wxString::Format("127.0.0.1:%d", server_.port());
        Bus::post(BUS_LOOKUP_STATE_CHANGE, change);
        const auto limit = Clock::now() + std::chrono::seconds { 20 };
        while (!server_.findFrame(MSG_CLIENT_READY) && Clock::now() < limit) {
            app().ProcessPendingEvents();
            wxLog::FlushActive();
            loop_->DispatchTimeout(1);
        }
        app().setMainLoop(nullptr);
        ready_ = server_.findFrame(MSG_CLIENT_READY).has_value() && use().has_value();
    }

    ~Road()
    {
        if (driver_)
            driver_->shutdownDriver();
        slot_.set(nullptr);
        // The connection's end is left to the process's exit, as the
        // manager's shut-down needs the loop of a whole application.
        static_cast<void>(manager_.release());
    }

    Road(const Road&) = delete;
    Road& operator=(const Road&) = delete;

    [[nodiscard]] bool ready() const { return ready_; }
    [[nodiscard]] SimulatedHostController& host() { return driver_->hostController(0)->host(); }
    [[nodiscard]] std::uint8_t address() const { return address_; }

    // Asks the server for the device and waits until the host configured it.
    std::optional<std::uint8_t> use()
    {
        if (!send(MSG_USE_DEVICE))
            return std::nullopt;
        const auto configured = host().waitForDevice(1);
        if (configured)
            address_ = *configured;
        return configured;
    }
    // Gives the device back and waits until the host let it go.
    bool release() { return send(MSG_STOP_USING_DEVICE) && host().waitForNoDevice(1); }

private:
    bool send(MessageType type)
    {
        auto message = Message::create(type, 0);
        message->setDeviceAddress(kServerAddress);
        return manager_->sendToConnection(kConnectionId, message);
    }

    FakeServerProcess server_;
    FakeApplication application_ { FakeApplication::Writes::Ignored };
    DriverSinkSlot slot_;
    ManagerServices services_;
    std::unique_ptr<wxEventLoopBase> loop_;
    std::unique_ptr<ConnectionManager> manager_;
    std::unique_ptr<OSX11ClientDriver> driver_;
    std::uint8_t address_ = 0;
    bool ready_ = false;
};

Road& road()
{
    static Road* built = [] {
        std::signal(SIGPIPE, SIG_IGN);
        return new Road; // lives to the process's exit with its threads
    }();
    return *built;
}

void BM_BulkOut(benchmark::State& state)
{
    Road& r = road();
    if (!r.ready()) {
        state.SkipWithError("the road did not come up");
        return;
    }
    const auto size = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> data(size, 0x5A);
    std::vector<std::uint8_t> drain(size);
    for (auto _ : state) {
        const auto result = r.host().transfer(r.address(), kBulkOut, data);
        if (!result || result->status != IOUSBHostCIMessageStatusSuccess || result->length != size) {
            state.SkipWithError("a transfer failed");
            break;
        }
        // The echo device keeps what came; it is read back untimed.
        state.PauseTiming();
        static_cast<void>(r.host().transfer(r.address(), kBulkIn, drain));
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_BulkIn(benchmark::State& state)
{
    Road& r = road();
    if (!r.ready()) {
        state.SkipWithError("the road did not come up");
        return;
    }
    const auto size = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> fill(size, 0xA5);
    std::vector<std::uint8_t> data(size);
    for (auto _ : state) {
        state.PauseTiming();
        static_cast<void>(r.host().transfer(r.address(), kBulkOut, fill));
        state.ResumeTiming();
        const auto result = r.host().transfer(r.address(), kBulkIn, data);
        if (!result || result->status != IOUSBHostCIMessageStatusSuccess || result->length != size) {
            state.SkipWithError("a transfer failed");
            break;
        }
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_ControlRoundTrip(benchmark::State& state)
{
    Road& r = road();
    if (!r.ready()) {
        state.SkipWithError("the road did not come up");
        return;
    }
    std::vector<std::uint8_t> descriptor(18);
    const UsbSetupPacket getDevice = UsbSetupPacket::getDescriptor(UsbSetupPacket::kDeviceDescriptor, 18);
    for (auto _ : state) {
        const auto result = r.host().controlTransfer(r.address(), getDevice, descriptor);
        if (!result || result->status != IOUSBHostCIMessageStatusSuccess) {
            state.SkipWithError("a control transfer failed");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_Enumerate(benchmark::State& state)
{
    Road& r = road();
    if (!r.ready()) {
        state.SkipWithError("the road did not come up");
        return;
    }
    for (auto _ : state) {
        if (!r.release()) {
            state.SkipWithError("the device was not released");
            break;
        }
        const auto start = Clock::now();
        if (!r.use()) {
            state.SkipWithError("the device was not enumerated");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}

// The baseline's peer: an echo thread on a loopback connection. Each
// request is a head of a known size that names how many bytes follow it
// and how many to send back.
class LoopbackEcho {
public:
    LoopbackEcho()
    {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(listener, 1) != 0
            || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        client_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(client_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return;
        peer_ = ::accept(listener, nullptr, nullptr);
        ::close(listener);
        const int on = 1;
        ::setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ::setsockopt(peer_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        echo_ = std::thread([this] { echoThreadRoutine(); });
    }
    ~LoopbackEcho()
    {
        ::shutdown(client_, SHUT_RDWR);
        if (echo_.joinable())
            echo_.join();
        ::close(client_);
        ::close(peer_);
    }
    LoopbackEcho(const LoopbackEcho&) = delete;
    LoopbackEcho& operator=(const LoopbackEcho&) = delete;

    // One exchange: a head and out bytes go, a reply of back bytes returns.
    bool exchange(std::size_t headSize, std::size_t out, std::size_t back)
    {
        std::vector<std::uint8_t>& buffer = clientBuffer_;
        buffer.resize(std::max(headSize + out, back));
        const std::uint32_t sizes[3] = { static_cast<std::uint32_t>(headSize),
            static_cast<std::uint32_t>(out), static_cast<std::uint32_t>(back) };
        std::memcpy(buffer.data(), sizes, sizeof sizes);
        return writeAll(client_, buffer.data(), headSize + out) && readAll(client_, buffer.data(), back);
    }

private:
    static bool writeAll(int fd, const std::uint8_t* data, std::size_t size)
    {
        while (size > 0) {
            const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            data += sent;
            size -= static_cast<std::size_t>(sent);
        }
        return true;
    }
    static bool readAll(int fd, std::uint8_t* data, std::size_t size)
    {
        while (size > 0) {
            const ssize_t got = ::recv(fd, data, size, 0);
            if (got <= 0)
                return false;
            data += got;
            size -= static_cast<std::size_t>(got);
        }
        return true;
    }
    void echoThreadRoutine()
    {
        std::vector<std::uint8_t> buffer(16);
        for (;;) {
            std::uint32_t sizes[3] = {};
            if (!readAll(peer_, reinterpret_cast<std::uint8_t*>(sizes), sizeof sizes))
                return;
            const std::size_t rest = sizes[0] - sizeof sizes + sizes[1];
            buffer.resize(std::max<std::size_t>(rest, sizes[2]));
            if (!readAll(peer_, buffer.data(), rest) || !writeAll(peer_, buffer.data(), sizes[2]))
                return;
        }
    }

    int client_ = -1;
    int peer_ = -1;
    std::vector<std::uint8_t> clientBuffer_;
    std::thread echo_;
};

LoopbackEcho& echo()
{
    static LoopbackEcho peer;
    return peer;
}

void BM_SocketOutBaseline(benchmark::State& state)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        if (!echo().exchange(kBulkRequestSize, size, kBulkReplySize)) {
            state.SkipWithError("the loopback echo failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_SocketInBaseline(benchmark::State& state)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        if (!echo().exchange(kBulkRequestSize, 0, kBulkReplySize + size)) {
            state.SkipWithError("the loopback echo failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_SocketControlBaseline(benchmark::State& state)
{
    for (auto _ : state) {
        if (!echo().exchange(kCtrlRequestSize, 0, kCtrlReplySize)) {
            state.SkipWithError("the loopback echo failed");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void sizes(benchmark::internal::Benchmark* bench)
{
    for (const std::int64_t size : { 512, 4096, 65536, 1 << 20 })
        bench->Arg(size);
}

BENCHMARK(BM_BulkOut)->Apply(sizes)->UseRealTime();
BENCHMARK(BM_SocketOutBaseline)->Apply(sizes)->UseRealTime();
BENCHMARK(BM_BulkIn)->Apply(sizes)->UseRealTime();
BENCHMARK(BM_SocketInBaseline)->Apply(sizes)->UseRealTime();
BENCHMARK(BM_ControlRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SocketControlBaseline)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Enumerate)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
