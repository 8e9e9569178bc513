// What a flood of a dongle's news costs the main loop that cannot take it:
// a dongle gone wrong, or a server forging its serial data, sends its
// power LED's change reports and state updates that keep changing, 200,000
// short frames in turns of a thousand, as fast as the line takes them,
// while the main loop is held (the user in a menu, a slow handler). An
// ATX dongle reads them from a pty and hands its news to the main loop
// through its mailbox. Beside it, in the same run, the same number of
// frames' events posted one per frame from a thread, as the dongle's link
// posted them before the mailbox.
//
// Each iteration is one whole flood. Counters: pending_events, the most
// events waiting on the main loop at once, every one of them whoever
// posted it and on whichever handler (not only those the mailbox or the
// throttle counts of its own); rss_before_kib
// and rss_after_kib, the resident memory before the flood and once it has
// all been read, with the loop still held; rss_grown_kib, the difference;
// drain_ms, how long the freed loop takes to hand on what waited. The
// time is the flood's, from its first byte until its last frame is read.

#include <malloc.h> // for malloc_trim
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream> // for std::ifstream
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>

#include "ATXDongle.h"
#include "AppPendingEvents.h"
#include "BenchApp.h"
#include "Bus.h"
#include "BusThrottle.h"
#include "KVMIPATXGPIOResponsePayload.h"
#include "KVMIPDongleStatePayload.h"
#include "Min.h"
#include "OsDeviceBoundEventPayload.h"
#include "RawPty.h"
#include "RunUntil.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTurns = 200;
constexpr int kFramesPerTurn = 1000;
constexpr std::int64_t kFloodFrames = std::int64_t { kTurns } * kFramesPerTurn;
// The power LED's pin with change values 2 and 3 in its top bits, and two
// states that neither ask for an answer nor say the dongle is ready.
constexpr std::uint8_t kLedChanges[2] { 0x5B, 0x7B };
constexpr std::uint8_t kStates[2] { 0x1C, 0x0C };
// The state of the flood's last frame, which no other frame carries: once
// the dongle holds it, the whole flood has been read.
constexpr std::uint8_t kLastState = 0x2C;
constexpr auto kFloodLimit = std::chrono::seconds { 60 };
constexpr auto kDrainLimit = std::chrono::seconds { 10 };
constexpr std::uint16_t kConnection = 1;
constexpr std::uint32_t kAddress = 0x200;

double residentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024.0;
}

// Resident memory once what earlier rows freed has been given back, so
// that a row's growth is its own.
double settledResidentKiB()
{
    static_cast<void>(malloc_trim(0));
    return residentKiB();
}

// The wire bytes of plain (not transport) frames, as the dongle sends its
// reports: header, id, length, payload and CRC (stuffed), end. A plain
// frame has no sequence byte, which the link's own writer always sends.
class PlainFrameCapture final : public MinShim {
public:
    void minApplicationHandler(std::uint8_t, const std::uint8_t*, std::uint8_t, std::uint8_t) override { }
    std::uint32_t minTimeMs() override { return 0; }
    std::uint16_t minTxSpace(std::uint8_t) override { return std::numeric_limits<std::uint16_t>::max(); }
    void minTxStart(std::uint8_t) override { }
    void minTxByte(std::uint8_t, std::uint8_t byte) override { wire.push_back(byte); }
    void minTxFinished(std::uint8_t) override { }

    std::vector<std::uint8_t> wire;
};

constexpr std::uint8_t kHeaderByte = 0xAA;
constexpr std::uint8_t kEndByte = 0x55;
constexpr std::uint32_t kCrcInitial = 0xFFFFFFFFu;

void appendPlainFrame(MinContext& context, PlainFrameCapture& capture, std::uint8_t id, std::uint8_t byte)
{
    capture.wire.insert(capture.wire.end(), { kHeaderByte, kHeaderByte, kHeaderByte });
    context.txAaCountdown = 2;
    context.txCrc = kCrcInitial;
    for (const std::uint8_t framed : { id, std::uint8_t { 1 }, byte })
        minStuffedTxByte(context, framed);
    const std::uint32_t crc = ~context.txCrc;
    for (const int shift : { 24, 16, 8, 0 })
        minStuffedTxByte(context, static_cast<std::uint8_t>(crc >> shift), false);
    capture.wire.push_back(kEndByte);
}

std::vector<std::uint8_t> floodWire()
{
    PlainFrameCapture capture;
    MinContext context {};
    minInitContext(context, 0, &capture);
    for (int turn = 0; turn < kTurns; ++turn) {
        const bool odd = turn % 4 >= 2;
        for (int n = 0; n < kFramesPerTurn; ++n) {
            if (turn % 2 == 0)
                appendPlainFrame(context, capture, MIN_ID_GPIO_CHANGED, kLedChanges[odd ? 1 : 0]);
            else
                appendPlainFrame(context, capture, MIN_ID_STATE_UPDATE, kStates[odd ? 1 : 0]);
        }
    }
    appendPlainFrame(context, capture, MIN_ID_STATE_UPDATE, kLastState);
    return capture.wire;
}

void writeAll(int fd, const std::vector<std::uint8_t>& bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (count <= 0)
            return;
        written += static_cast<std::size_t>(count);
    }
}

void reportMemory(benchmark::State& state, double before, double after, std::size_t mostPending, double drainMs)
{
    state.counters["pending_events"] = static_cast<double>(mostPending);
    state.counters["rss_before_kib"] = before;
    state.counters["rss_after_kib"] = after;
    state.counters["rss_grown_kib"] = after - before;
    state.counters["drain_ms"] = drainMs;
    state.counters["frames"] = static_cast<double>(kFloodFrames);
}

void BM_DongleFloodThroughMailbox(benchmark::State& state)
{
    std::unique_ptr<wxEventLoopBase> loop(BenchApp::instance().GetTraits()->CreateEventLoop());
    wxEventLoopActivator activator(loop.get());
    BenchApp::instance().setMainLoop(loop.get());
    const std::vector<std::uint8_t> wire = floodWire();

    for (auto _ : state) {
        RawPty pty;
        OsDeviceBoundEventPayload device;
        device.connectionId = kConnection;
        device.address = kAddress;
        device.idVendor = 0x366B;
        device.idProduct = 0x0007;
        device.deviceSerial = "QBENCHATX0123456";
        device.serverSerial = "QS-BENCH";
        device.comPortName = wxString::FromUTF8(pty.path());
        ATXDongle dongle(device);
        if (!dongle.isOpen()) {
            state.SkipWithError("the dongle did not open its port");
            break;
        }
        // The opening's news handed on: what waits from now is the flood's.
        runUntil(*loop, [&] { return AppPendingEvents::count() == 0; }, kDrainLimit);
        const double before = settledResidentKiB();

        // Held: the main thread only looks on until the dongle has read the
        // whole flood.
        const auto start = Clock::now();
        std::thread writer([&] { writeAll(pty.master(), wire); });
        std::size_t mostPending = 0;
        while (dongle.state() != kLastState && Clock::now() - start < kFloodLimit)
            mostPending = std::max(mostPending, AppPendingEvents::count());
        const std::chrono::duration<double> flood = Clock::now() - start;
        writer.join();
        mostPending = std::max(mostPending, AppPendingEvents::count());
        const double after = residentKiB();
        if (dongle.state() != kLastState) {
            state.SkipWithError("the dongle did not read the whole flood");
            break;
        }
        state.SetIterationTime(flood.count());

        const auto freed = Clock::now();
        if (!runUntil(*loop, [&] { return AppPendingEvents::count() == 0; }, kDrainLimit)) {
            state.SkipWithError("the flood's news was not handed on");
            break;
        }
        const std::chrono::duration<double, std::milli> drain = Clock::now() - freed;
        reportMemory(state, before, after, mostPending, drain.count());
    }
    BenchApp::instance().setMainLoop(nullptr);
}
BENCHMARK(BM_DongleFloodThroughMailbox)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FloodAsOnePostPerFrame(benchmark::State& state)
{
    std::unique_ptr<wxEventLoopBase> loop(BenchApp::instance().GetTraits()->CreateEventLoop());
    wxEventLoopActivator activator(loop.get());
    BenchApp::instance().setMainLoop(loop.get());

    for (auto _ : state) {
        // Never holds a poster back: it only counts what waits.
        const auto counted = std::make_shared<BusThrottle>(std::numeric_limits<std::size_t>::max());
        const double before = settledResidentKiB();

        const auto start = Clock::now();
        std::atomic<bool> posted { false };
        std::thread poster([&] {
            KVMIPATXGPIOResponsePayload change;
            change.connectionId = kConnection;
            change.address = kAddress;
            KVMIPDongleStatePayload report;
            report.connectionId = kConnection;
            report.address = kAddress;
            for (int turn = 0; turn < kTurns; ++turn) {
                const bool odd = turn % 4 >= 2;
                for (int n = 0; n < kFramesPerTurn; ++n) {
                    if (turn % 2 == 0) {
                        change.value = odd ? 3 : 2;
                        static_cast<void>(Bus::postThrottled(BUS_ATX_POWER_LED_CHANGED, change, counted));
                    } else {
                        report.state = kStates[odd ? 1 : 0];
                        static_cast<void>(Bus::postThrottled(BUS_DONGLE_STATE, report, counted));
                    }
                }
            }
            posted = true;
        });
        std::size_t mostPending = 0;
        while (!posted)
            mostPending = std::max(mostPending, AppPendingEvents::count());
        const std::chrono::duration<double> flood = Clock::now() - start;
        poster.join();
        mostPending = std::max(mostPending, AppPendingEvents::count());
        const double after = residentKiB();
        state.SetIterationTime(flood.count());

        const auto freed = Clock::now();
        if (!runUntil(*loop, [&] { return AppPendingEvents::count() == 0; }, kDrainLimit)) {
            state.SkipWithError("the posted events were not dispatched");
            break;
        }
        const std::chrono::duration<double, std::milli> drain = Clock::now() - freed;
        reportMemory(state, before, after, mostPending, drain.count());
    }
    BenchApp::instance().setMainLoop(nullptr);
}
BENCHMARK(BM_FloodAsOnePostPerFrame)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
