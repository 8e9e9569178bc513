// A used device's transfers through the whole road: the simulated host puts
// them on the client driver's endpoints, the driver carries each as one
// driver message over a real connection (framing, loopback TCP) to a
// server that plays an echo device, and completes it with the reply. Bulk
// OUT and IN of 512 B to 1 MiB (bytes and transfers per second), one
// control transfer's round trip, the time to enumerate a device from
// its use request to its configuration, and one MIN frame's round trip
// over a used dongle's serial port.
//
// The server is the native benchmark peer (peer/), a process of its own
// that answers as the tests' stand-in server does but costs little, so the
// figures are the client's. A few rows run against the stand-in itself
// (Python), for comparison with what the benchmark measured before.
//
// The baselines send requests and replies of the road's sizes on the wire
// over a bare loopback socket to the native peer's echo: what moving the
// data costs without driver, host, framing or server.
//
// Each row counts, per transfer, the client process's context switches
// and, where the kernel allows the counter, its futex calls (see
// ClientActivity); untimed work inside a row is left out of both.

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h> // for openpty
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>
#include <wx/log.h>

#include "BenchApp.h"
#include "Bus.h"
#include "ChildProcess.h"
#include "ClientActivity.h"
#include "ClientDriverServices.h"
#include "ConnectionManager.h"
#include "DriverSinkSlot.h"
#include "FakeApplication.h"
#include "FakeServerProcess.h"
#include "IOUSBHostCIMessageStatus.h"
#include "IOUSBHostControllerInterface.h"
#include "LittleEndian.h"
#include "LookupStateChangePayload.h"
#include "Message.h"
#include "MessageType.h"
#include "Min.h"
#include "NativePeerProcess.h"
#include "OSX11ClientDriver.h"
#include "PortRecord.h"
#include "ProtocolHandler.h"
#include "RunTeardowns.h"
#include "SerialRegistry.h"
#include "SimulatedHostController.h"
#include "TCPTransport.h"
#include "UsbSetupPacket.h"

namespace {

using Clock = std::chrono::steady_clock;

// The echo device's server address on each server.
constexpr std::uint32_t kNativeAddress = 7;
constexpr std::uint32_t kStandInAddress = 8;
constexpr std::uint32_t kDongleAddress = 9;
constexpr std::uint32_t kSerialEchoAddress = 10;
constexpr std::uint8_t kBulkOut = 0x02;
constexpr std::uint8_t kBulkIn = 0x81;
constexpr auto kConnectLimit = std::chrono::seconds { 20 };
// How often an untimed wait looks at the driver's port table.
constexpr auto kFreePortPoll = std::chrono::microseconds { 50 };
// The longest the main loop waits while a row runs: an event or the row's
// end wakes it at once, so this only bounds a lost wake-up.
constexpr int kDispatchWaitMs = 100;
// What one transfer puts on the wire besides its data: the frame prefix
// and the request's or the reply's head (a bulk request, a bulk reply's
// result, a control request, and its reply with an 18-byte descriptor).
constexpr std::size_t kPrefixSize = 8;
constexpr std::size_t kBulkRequestSize = kPrefixSize + 46;
constexpr std::size_t kBulkReplySize = kPrefixSize + 37;
constexpr std::size_t kCtrlRequestSize = kPrefixSize + 49;
constexpr std::size_t kCtrlReplySize = kPrefixSize + 49 + 18;
constexpr std::size_t kLargest = std::size_t { 1 } << 20;

// Data for OUT transfers. Most rows send bytes LZ4 cannot shrink, so the
// road moves as many bytes as the bare baseline (and pays for the
// compressor's attempt); the compressible rows send one repeated byte.
const std::vector<std::uint8_t>& incompressible()
{
    static const std::vector<std::uint8_t> data = [] {
        std::vector<std::uint8_t> bytes(kLargest);
        std::uint64_t state = 0x9E3779B97F4A7C15u;
        for (auto& byte : bytes) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            byte = static_cast<std::uint8_t>(state >> 32);
        }
        return bytes;
    }();
    return data;
}

// The client's context switches and futex calls over the timed part of a
// row: what happened between start and stop, less the untimed stretches.
class ActivityMeter {
public:
    ActivityMeter()
        : start_(ClientActivity::instance().sample())
    {
    }
    void pause() { pausedAt_ = ClientActivity::instance().sample(); }
    void resume()
    {
        const auto now = ClientActivity::instance().sample();
        untimedSwitches_ += now.contextSwitches - pausedAt_.contextSwitches;
        if (now.futexCalls && pausedAt_.futexCalls)
            untimedFutex_ += *now.futexCalls - *pausedAt_.futexCalls;
    }
    // Sets the per-transfer counters of the row.
    void report(benchmark::State& state) const
    {
        const auto end = ClientActivity::instance().sample();
        state.counters["ctxsw"] = benchmark::Counter(
            static_cast<double>(end.contextSwitches - start_.contextSwitches - untimedSwitches_),
            benchmark::Counter::kAvgIterations);
        if (end.futexCalls && start_.futexCalls)
            state.counters["futex"] = benchmark::Counter(
                static_cast<double>(*end.futexCalls - *start_.futexCalls - untimedFutex_),
                benchmark::Counter::kAvgIterations);
    }

private:
    ClientActivity::Sample start_;
    ClientActivity::Sample pausedAt_;
    std::int64_t untimedSwitches_ = 0;
    std::int64_t untimedFutex_ = 0;
};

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

// The client, built once for the run: connection manager, driver and its
// simulated host. Each server it connects to gets the manager's next
// connection id. It ends with the run's teardowns (RunTeardowns), on the
// main thread while the toolkit still runs.
class ClientRig {
public:
    ClientRig()
    {
        loop_.reset(BenchApp::instance().GetTraits()->CreateEventLoop());
        ConnectionManager::Options options;
        options.connection.createMessageHandler = ProtocolHandler::factory();
        manager_ = std::make_unique<ConnectionManager>(&application_, &slot_, options);
        services_.manager = manager_.get();
        driver_ = std::make_unique<OSX11ClientDriver>(&services_);
        ready_ = driver_->bindToDriver();
        if (ready_)
            slot_.set(driver_.get());
    }

    ~ClientRig()
    {
        // The driver shuts down first, as the client's does: its threads
        // send through the manager. A connection may still be handing it a
        // late reply meanwhile, so the object itself stays until they end.
        if (driver_)
            driver_->shutdownDriver();
        slot_.set(nullptr);
        // Destroying the manager closes every connection it still holds
        // and joins its threads, with no need of the application's loop:
        // none of them may outlive the toolkit they log and post through.
        manager_.reset();
        driver_.reset();
    }

    ClientRig(const ClientRig&) = delete;
    ClientRig& operator=(const ClientRig&) = delete;
    ClientRig(ClientRig&&) = delete;
    ClientRig& operator=(ClientRig&&) = delete;

    [[nodiscard]] bool ready() const { return ready_; }
    [[nodiscard]] SimulatedHostController& host() { return driver_->hostController(0)->host(); }

    // Waits until the driver has freed the port of the host's first
    // controller, which it does only when the system destroys the device,
    // a little after the host has let the device go: a use sent before
    // that binds the device to the next port.
    bool waitForFreePort(std::uint8_t port)
    {
        const auto limit = Clock::now() + kConnectLimit;
        while ((driver_->portView(0, port).portStatus & PortRecord::kSpeedMask) != 0) {
            if (Clock::now() > limit)
                return false;
            std::this_thread::sleep_for(kFreePortPoll);
        }
        return true;
    }

    // Connects to the server on the loopback port and runs the main loop
    // until it says the client is ready; the connection's id, or nothing.
    std::optional<std::uint16_t> connect(int port, const std::function<bool()>& clientReady)
    {
        if (!ready_ || port == 0)
            return std::nullopt;
        wxEventLoopActivator activator(loop_.get());
        BenchApp::instance().setMainLoop(loop_.get());
        LookupStateChangePayload change;
        change.transport = std::make_shared<TCPTransport>(-1, &application_, "127.0.0.1", port, false);
        change.text = wxString::Format("127.0.0.1:%d", port);
        Bus::post(BUS_LOOKUP_STATE_CHANGE, change);
        const auto limit = Clock::now() + kConnectLimit;
        while (!clientReady() && Clock::now() < limit) {
            BenchApp::instance().ProcessPendingEvents();
            wxLog::FlushActive();
            loop_->DispatchTimeout(1);
        }
        BenchApp::instance().setMainLoop(nullptr);
        if (!clientReady())
            return std::nullopt;
        return nextConnectionId_++;
    }

    // Runs body on a thread of its own, as the system's USB stack and the
    // programs that use a device run theirs, while this (the main) thread
    // dispatches what the client's threads post, as the client's main loop
    // does. A connection posts its events through a throttle that lets at
    // most 64 wait undispatched and then holds the connection's handler
    // until one is dispatched: with no loop running, the binds and unbinds
    // of the enumeration rows (and what the connections post over a long
    // run) filled it, the handler stopped, and the replies queued behind
    // it never reached the driver.
    void whileDispatching(const std::function<void()>& body)
    {
        wxEventLoopActivator activator(loop_.get());
        BenchApp::instance().setMainLoop(loop_.get());
        std::atomic<bool> done { false };
        std::thread system([&] {
            body();
            done.store(true, std::memory_order_release);
            wxWakeUpIdle(); // ends the loop's wait
        });
        while (!done.load(std::memory_order_acquire)) {
            BenchApp::instance().ProcessPendingEvents();
            wxLog::FlushActive();
            loop_->DispatchTimeout(kDispatchWaitMs);
        }
        system.join();
        BenchApp::instance().ProcessPendingEvents();
        BenchApp::instance().setMainLoop(nullptr);
    }

    bool send(std::uint16_t connectionId, MessageType type, std::uint32_t serverAddress)
    {
        auto message = Message::create(type, 0);
        message->setDeviceAddress(serverAddress);
        return manager_->sendToConnection(connectionId, message);
    }

private:
    FakeApplication application_ { FakeApplication::Writes::Ignored };
    DriverSinkSlot slot_;
    ManagerServices services_;
    std::unique_ptr<wxEventLoopBase> loop_;
    std::unique_ptr<ConnectionManager> manager_;
    std::unique_ptr<OSX11ClientDriver> driver_;
    std::uint16_t nextConnectionId_ = 1; // the manager's first
    bool ready_ = false;
};

ClientRig& rig()
{
    static ClientRig& built = []() -> ClientRig& {
        std::signal(SIGPIPE, SIG_IGN);
        return RunTeardowns::keep(RunTeardowns::Side::Client, std::make_unique<ClientRig>());
    }();
    return built;
}

// One server's echo device in use by the client, on a port of the host.
class Road {
public:
    Road(std::optional<std::uint16_t> connectionId, std::uint32_t serverAddress)
        : connectionId_(connectionId)
        , serverAddress_(serverAddress)
    {
        ready_ = connectionId_ && use().has_value();
    }

    [[nodiscard]] bool ready() const { return ready_; }
    [[nodiscard]] SimulatedHostController& host() { return rig().host(); }
    [[nodiscard]] std::uint8_t address() const { return address_; }

    // Asks the server for the device and waits until the host configured
    // it. The driver binds a device to the lowest free port.
    std::optional<std::uint8_t> use()
    {
        std::uint8_t port = 1;
        while (port < host().portCount() && host().device(port))
            ++port;
        if (!rig().send(*connectionId_, MSG_USE_DEVICE, serverAddress_))
            return std::nullopt;
        const auto configured = host().waitForDevice(port);
        if (configured) {
            address_ = *configured;
            port_ = port;
        } else {
            const auto device = host().device(port);
            failure_ = !device ? "no device came on port " + std::to_string(port)
                : device->state == SimulatedHostDevice::State::Failed ? "the enumeration failed"
                                                                      : "the enumeration did not end in time";
        }
        return configured;
    }
    // Why the last use() found no device.
    [[nodiscard]] const std::string& failure() const { return failure_; }
    // Gives the device back and waits until the host let it go.
    bool release()
    {
        return rig().send(*connectionId_, MSG_STOP_USING_DEVICE, serverAddress_) && host().waitForNoDevice(port_)
            && rig().waitForFreePort(port_);
    }

private:
    std::optional<std::uint16_t> connectionId_;
    std::uint32_t serverAddress_;
    std::uint8_t address_ = 0;
    std::uint8_t port_ = 0;
    std::string failure_;
    bool ready_ = false;
};

// The servers are built once for the run and end with its teardowns, after
// the rig has closed its connections to them.
NativePeerProcess& nativePeer()
{
    static NativePeerProcess& peer
        = RunTeardowns::keep(RunTeardowns::Side::Peer, std::make_unique<NativePeerProcess>(kNativeAddress));
    return peer;
}

// A stand-in server of its own for one road, ended with the run's
// teardowns as the native peer is.
FakeServerProcess& keptStandIn()
{
    return RunTeardowns::keep(RunTeardowns::Side::Peer,
        std::make_unique<FakeServerProcess>(
            FakeServerProcess::Options { .extraArguments = { "--quiet-transfers" } }));
}

Road& nativeRoad()
{
    static Road road = [] {
        NativePeerProcess& peer = nativePeer();
        return Road(rig().connect(peer.port(), [&peer] { return peer.clientReady(); }), kNativeAddress);
    }();
    return road;
}

Road& standInRoad()
{
    static FakeServerProcess& server = keptStandIn();
    static Road road = [] {
        if (server.port() == 0 || !server.command("usb-device " + std::to_string(kStandInAddress) + " echo"))
            return Road(std::nullopt, kStandInAddress);
        return Road(rig().connect(server.port(), [] { return server.findFrame(MSG_CLIENT_READY).has_value(); }),
            kStandInAddress);
    }();
    return road;
}

void bulkOutHere(benchmark::State& state, Road& road, const std::vector<std::uint8_t>& source)
{
    if (!road.ready()) {
        state.SkipWithError("the road did not come up");
        return;
    }
    const auto size = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> data(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(size));
    std::vector<std::uint8_t> drain(size);
    ActivityMeter meter;
    for (auto _ : state) {
        const auto result = road.host().transfer(road.address(), kBulkOut, data);
        if (!result || result->status != IOUSBHostCIMessageStatusSuccess || result->length != size) {
            state.SkipWithError("a transfer failed");
            break;
        }
        // The echo device keeps what came; it is read back untimed.
        state.PauseTiming();
        meter.pause();
        static_cast<void>(road.host().transfer(road.address(), kBulkIn, drain));
        meter.resume();
        state.ResumeTiming();
    }
    meter.report(state);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void bulkInHere(benchmark::State& state, Road& road)
{
    if (!road.ready()) {
        state.SkipWithError("the road did not come up");
        return;
    }
    const auto size = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> fill(incompressible().begin(), incompressible().begin() + static_cast<std::ptrdiff_t>(size));
    std::vector<std::uint8_t> data(size);
    ActivityMeter meter;
    for (auto _ : state) {
        state.PauseTiming();
        meter.pause();
        static_cast<void>(road.host().transfer(road.address(), kBulkOut, fill));
        meter.resume();
        state.ResumeTiming();
        const auto result = road.host().transfer(road.address(), kBulkIn, data);
        if (!result || result->status != IOUSBHostCIMessageStatusSuccess || result->length != size) {
            state.SkipWithError("a transfer failed");
            break;
        }
        benchmark::DoNotOptimize(data.data());
    }
    meter.report(state);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void controlRoundTripHere(benchmark::State& state, Road& road)
{
    if (!road.ready()) {
        state.SkipWithError("the road did not come up");
        return;
    }
    std::vector<std::uint8_t> descriptor(18);
    const UsbSetupPacket getDevice = UsbSetupPacket::getDescriptor(UsbSetupPacket::kDeviceDescriptor, 18);
    ActivityMeter meter;
    for (auto _ : state) {
        const auto result = road.host().controlTransfer(road.address(), getDevice, descriptor);
        if (!result || result->status != IOUSBHostCIMessageStatusSuccess) {
            state.SkipWithError("a control transfer failed");
            break;
        }
    }
    meter.report(state);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// The system's USB stack drives transfers from threads of its own, never
// from the client's main thread, which queues every message it sends so
// that a window never waits for the network. The road's rows run their
// loop on such a thread, as the system would, while the main thread runs
// the client's loop.
void onSystemThread(const std::function<void()>& body)
{
    rig().whileDispatching(body);
}

void bulkOut(benchmark::State& state, Road& road, const std::vector<std::uint8_t>& source)
{
    onSystemThread([&] { bulkOutHere(state, road, source); });
}

void bulkIn(benchmark::State& state, Road& road)
{
    onSystemThread([&] { bulkInHere(state, road); });
}

void controlRoundTrip(benchmark::State& state, Road& road)
{
    onSystemThread([&] { controlRoundTripHere(state, road); });
}

void enumerateHere(benchmark::State& state, Road& road)
{
    if (!road.ready()) {
        state.SkipWithError("the road did not come up");
        return;
    }
    ActivityMeter meter;
    for (auto _ : state) {
        meter.pause();
        if (!road.release()) {
            state.SkipWithError("the device was not released");
            break;
        }
        meter.resume();
        const auto start = Clock::now();
        if (!road.use()) {
            state.SkipWithError(("the device was not enumerated: " + road.failure()).c_str());
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    meter.report(state);
}

void enumerate(benchmark::State& state, Road& road)
{
    onSystemThread([&] { enumerateHere(state, road); });
}

void BM_RoadOut(benchmark::State& state)
{
    bulkOut(state, nativeRoad(), incompressible());
}

void BM_RoadOutCompressible(benchmark::State& state)
{
    static const std::vector<std::uint8_t> repeated(kLargest, 0x5A);
    bulkOut(state, nativeRoad(), repeated);
}

void BM_StandInOut(benchmark::State& state)
{
    bulkOut(state, standInRoad(), incompressible());
}

void BM_RoadIn(benchmark::State& state)
{
    bulkIn(state, nativeRoad());
}

void BM_StandInIn(benchmark::State& state)
{
    bulkIn(state, standInRoad());
}

void BM_RoadControl(benchmark::State& state)
{
    controlRoundTrip(state, nativeRoad());
}

void BM_StandInControl(benchmark::State& state)
{
    controlRoundTrip(state, standInRoad());
}

void BM_RoadEnumerate(benchmark::State& state)
{
    enumerate(state, nativeRoad());
}

void BM_StandInEnumerate(benchmark::State& state)
{
    enumerate(state, standInRoad());
}

// The baseline's client: a plain blocking socket to the native peer's
// echo. Each request is a head that names its own size, how many bytes
// follow it and how many to send back.
class BareEcho {
public:
    explicit BareEcho(int port)
    {
        if (port == 0)
            return;
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        const int on = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        buffer_.assign(incompressible().begin(), incompressible().end());
        buffer_.resize(kLargest + kCtrlReplySize + kBulkReplySize);
    }
    ~BareEcho()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    BareEcho(const BareEcho&) = delete;
    BareEcho& operator=(const BareEcho&) = delete;

    // One exchange: a head and out bytes go, a reply of back bytes returns.
    bool exchange(std::size_t headSize, std::size_t out, std::size_t back)
    {
        if (fd_ < 0)
            return false;
        storeLittleEndian(buffer_.data(), static_cast<std::uint32_t>(headSize));
        storeLittleEndian(buffer_.data() + 4, static_cast<std::uint32_t>(out));
        storeLittleEndian(buffer_.data() + 8, static_cast<std::uint32_t>(back));
        return writeAll(buffer_.data(), headSize + out) && readAll(buffer_.data() + headSize, back);
    }

private:
    bool writeAll(const std::uint8_t* data, std::size_t size) const
    {
        while (size > 0) {
            const ssize_t sent = ::send(fd_, data, size, MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            data += sent;
            size -= static_cast<std::size_t>(sent);
        }
        return true;
    }
    bool readAll(std::uint8_t* data, std::size_t size) const
    {
        while (size > 0) {
            const ssize_t got = ::recv(fd_, data, size, 0);
            if (got <= 0)
                return false;
            data += got;
            size -= static_cast<std::size_t>(got);
        }
        return true;
    }

    int fd_ = -1;
    std::vector<std::uint8_t> buffer_;
};

BareEcho& bareEcho()
{
    static BareEcho& echo
        = RunTeardowns::keep(RunTeardowns::Side::Client, std::make_unique<BareEcho>(nativePeer().echoPort()));
    return echo;
}

void bareExchanges(benchmark::State& state, std::size_t head, std::size_t out, std::size_t back, std::size_t bytes)
{
    BareEcho& echo = bareEcho();
    ActivityMeter meter;
    for (auto _ : state) {
        if (!echo.exchange(head, out, back)) {
            state.SkipWithError("the loopback echo failed");
            break;
        }
    }
    meter.report(state);
    if (bytes > 0)
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_BareOut(benchmark::State& state)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    bareExchanges(state, kBulkRequestSize, size, kBulkReplySize, size);
}

void BM_BareIn(benchmark::State& state)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    bareExchanges(state, kBulkRequestSize, 0, kBulkReplySize + size, size);
}

void BM_BareControl(benchmark::State& state)
{
    bareExchanges(state, kCtrlRequestSize, 0, kCtrlReplySize, 0);
}

// One MIN frame's round trip over a serial port: a heartbeat goes out as a
// transport frame and the dongle's acknowledgement comes back. Through the
// road, the port is the serial function the simulated host made of the
// stand-in server's emulator dongle, whose firmware is the tests' MIN peer
// (Python); the baseline is the same peer on a bare pty pair, so the rows
// differ by the port, the driver, the connection and the server.
class MinPortShim final : public MinShim {
public:
    void minApplicationHandler(std::uint8_t, const std::uint8_t*, std::uint8_t, std::uint8_t) override { }
    std::uint32_t minTimeMs() override
    {
        return static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
    }
    std::uint16_t minTxSpace(std::uint8_t) override { return kMinTxSpace; }
    void minTxFinished(std::uint8_t) override { }
    void minTxStart(std::uint8_t) override { }
    void minTxByte(std::uint8_t, std::uint8_t byte) override { wire.push_back(byte); }

    static constexpr std::uint16_t kMinTxSpace = 512;
    std::vector<std::uint8_t> wire;
};

class MinLink {
public:
    // Takes the descriptor of an open, raw tty.
    explicit MinLink(int fd)
        : fd_(fd)
    {
        minInitContext(context_, 0, &shim_);
    }
    ~MinLink()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    MinLink(const MinLink&) = delete;
    MinLink& operator=(const MinLink&) = delete;

    // Sends a heartbeat and reads until it is acknowledged.
    bool roundTrip()
    {
        if (!minQueueFrame(context_, MIN_ID_HEARTBEAT, nullptr, 0))
            return false;
        poll(nullptr, 0);
        const auto limit = Clock::now() + kConnectLimit;
        std::uint8_t bytes[256];
        while (context_.framesQueued > 0) {
            pollfd wait { fd_, POLLIN, 0 };
            if (::poll(&wait, 1, 1000) < 0 || Clock::now() > limit)
                return false;
            const ssize_t count = ::read(fd_, bytes, sizeof bytes);
            if (count < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            poll(bytes, count > 0 ? static_cast<std::uint32_t>(count) : 0);
        }
        return true;
    }

private:
    void poll(const std::uint8_t* bytes, std::uint32_t count)
    {
        minPoll(context_, bytes, count);
        for (std::size_t at = 0; at < shim_.wire.size();) {
            const ssize_t written = ::write(fd_, shim_.wire.data() + at, shim_.wire.size() - at);
            if (written > 0)
                at += static_cast<std::size_t>(written);
        }
        shim_.wire.clear();
    }

    int fd_;
    MinPortShim shim_;
    MinContext context_ {};
};

int openRaw(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios line {};
    if (fd >= 0 && ::tcgetattr(fd, &line) == 0) {
        ::cfmakeraw(&line);
        static_cast<void>(::tcsetattr(fd, TCSANOW, &line));
    }
    return fd;
}

// The MIN peer's command line on a tty.
std::vector<std::string> minPeerOn(const std::string& path)
{
    return { "/usr/bin/python3", QV_MIN_PEER, "--pty-path", path };
}

// The emulator dongle of a stand-in server in use by the client, and its
// serial port open; null when it did not come up. The port closes with the
// run's teardowns, before the client that made it goes.
MinLink* roadMinLink()
{
    static MinLink* link = []() -> MinLink* {
        static FakeServerProcess& server = keptStandIn();
        if (server.port() == 0 || !server.command("usb-device " + std::to_string(kDongleAddress) + " emulator"))
            return nullptr;
        static Road road(
            rig().connect(server.port(), [] { return server.findFrame(MSG_CLIENT_READY).has_value(); }),
            kDongleAddress);
        if (!road.ready())
            return nullptr;
        // The port is listed before the device counts as configured.
        const std::vector<std::string> ports = SerialRegistry::instance().calloutDevices();
        if (ports.empty())
            return nullptr;
        const int fd = openRaw(ports.back());
        return fd < 0 ? nullptr
                      : &RunTeardowns::keep(RunTeardowns::Side::Client, std::make_unique<MinLink>(fd));
    }();
    return link;
}

// The stand-in's plain serial device in use, which echoes what it takes:
// the road of the dongle's rows without its firmware. The port closes with
// the run's teardowns, before the client that made it goes.
int roadEchoPort()
{
    static const int fd = [] {
        static FakeServerProcess& server = keptStandIn();
        if (server.port() == 0 || !server.command("usb-device " + std::to_string(kSerialEchoAddress) + " serial"))
            return -1;
        static Road road(
            rig().connect(server.port(), [] { return server.findFrame(MSG_CLIENT_READY).has_value(); }),
            kSerialEchoAddress);
        const std::vector<std::string> ports = SerialRegistry::instance().calloutDevices();
        const int opened = road.ready() && !ports.empty() ? openRaw(ports.back()) : -1;
        if (opened >= 0)
            RunTeardowns::add(RunTeardowns::Side::Client, [opened] { ::close(opened); });
        return opened;
    }();
    return fd;
}

// The same peer on a bare pty pair; the peer and both ends of the pty
// last until the run's teardowns.
MinLink* bareMinLink()
{
    static MinLink* link = []() -> MinLink* {
        int master = -1;
        int slave = -1;
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            return nullptr;
        // The peer's end stays open here too, so that the master never
        // reports a hang-up while the peer opens it; it closes once the
        // peer has gone.
        RunTeardowns::add(RunTeardowns::Side::Peer, [slave] { ::close(slave); });
        static_cast<void>(RunTeardowns::keep(
            RunTeardowns::Side::Peer, std::make_unique<ChildProcess>(minPeerOn(::ttyname(slave)))));
        termios line {};
        ::tcgetattr(master, &line);
        ::cfmakeraw(&line);
        ::tcsetattr(master, TCSANOW, &line);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        return &RunTeardowns::keep(RunTeardowns::Side::Client, std::make_unique<MinLink>(master));
    }();
    return link;
}

void minRoundTrip(benchmark::State& state, MinLink* link)
{
    if (!link) {
        state.SkipWithError("the link did not come up");
        return;
    }
    // The first frame also waits for the peer to be listening.
    if (!link->roundTrip()) {
        state.SkipWithError("the first frame was not acknowledged");
        return;
    }
    for (auto _ : state) {
        if (!link->roundTrip()) {
            state.SkipWithError("a frame was not acknowledged");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_SerialMinRoundTrip(benchmark::State& state)
{
    MinLink* link = roadMinLink();
    onSystemThread([&] { minRoundTrip(state, link); });
}

void BM_BarePtyMinRoundTrip(benchmark::State& state)
{
    minRoundTrip(state, bareMinLink());
}

void serialEchoRoundTrip(benchmark::State& state, int fd)
{
    if (fd < 0) {
        state.SkipWithError("the port did not come up");
        return;
    }
    const std::uint8_t frame[] = { 0xAA, 0xAA, 0xAA, 0x82, 0x00, 0x00, 0x8A, 0x9B, 0x3B, 0x76, 0x55 };
    std::uint8_t back[sizeof frame];
    for (auto _ : state) {
        std::size_t got = 0;
        if (::write(fd, frame, sizeof frame) != static_cast<ssize_t>(sizeof frame)) {
            state.SkipWithError("the port took less than a frame");
            break;
        }
        while (got < sizeof frame) {
            pollfd wait { fd, POLLIN, 0 };
            if (::poll(&wait, 1, 5000) <= 0)
                break;
            const ssize_t count = ::read(fd, back + got, sizeof back - got);
            if (count > 0)
                got += static_cast<std::size_t>(count);
        }
        if (got < sizeof frame) {
            state.SkipWithError("the frame did not come back");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// A heartbeat's wire bytes out and back through the echoing serial device.
void BM_SerialEchoRoundTrip(benchmark::State& state)
{
    const int fd = roadEchoPort();
    onSystemThread([&] { serialEchoRoundTrip(state, fd); });
}

void sizes(benchmark::internal::Benchmark* bench)
{
    for (const std::int64_t size : { 512, 4096, 65536, 1 << 20 })
        bench->Arg(size);
}

// The stand-in takes tens of milliseconds for a large transfer: a few
// sizes show the difference.
void standInSizes(benchmark::internal::Benchmark* bench)
{
    for (const std::int64_t size : { 512, 65536, 1 << 20 })
        bench->Arg(size);
}

BENCHMARK(BM_RoadOut)->Apply(sizes)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareOut)->Apply(sizes)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoadOutCompressible)->Arg(65536)->Arg(1 << 20)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StandInOut)->Apply(standInSizes)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoadIn)->Apply(sizes)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareIn)->Apply(sizes)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StandInIn)->Apply(standInSizes)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoadControl)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareControl)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StandInControl)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoadEnumerate)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StandInEnumerate)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SerialMinRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BarePtyMinRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SerialEchoRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace
