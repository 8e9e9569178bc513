// How long a key takes to reach the emulator dongle: a key code through the
// key translation, the keyboard request posted on the bus and handled on
// the main thread, the emulator dongle, its link's send and MIN poll
// threads, the pty, up to the complete frame decoded at the pty's far end
// by a MIN receiver that acknowledges as the dongle does. Beside it, in the
// same run, the same frame's wire bytes written straight into a pty and
// read whole at its far end: what the line alone costs.
//
// Each iteration is one key, timed by hand after an untimed pause of a
// random length; the counters p50_us and p99_us are the median and the
// 99th percentile of the iterations of the run.

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <wx/apptrait.h>
#include <wx/defs.h>
#include <wx/evtloop.h>

#include "BenchApp.h"
#include "Bus.h"
#include "EmulatorDongle.h"
#include "FakeApplication.h"
#include "HIDHelper.h"
#include "KVMIPEmulatorRequestPayload.h"
#include "LatencyPercentiles.h"
#include "Min.h"
#include "MinFarEnd.h"
#include "OsDeviceBoundEventPayload.h"
#include "RawPty.h"

namespace {

using Clock = std::chrono::steady_clock;

// A frame that has not arrived by then never will.
constexpr auto kFrameLimit = std::chrono::seconds { 2 };
constexpr auto kOpenLimit = std::chrono::seconds { 5 };
// Longer than the link's poll interval.
constexpr int kMaxPauseMs = 12;

// The wire bytes of a keyboard frame as the transport sends it.
class KeyboardFrameCapture final : public MinShim {
public:
    void minApplicationHandler(std::uint8_t, const std::uint8_t*, std::uint8_t, std::uint8_t) override { }
    std::uint32_t minTimeMs() override { return 0; }
    std::uint16_t minTxSpace(std::uint8_t) override { return 512; }
    void minTxStart(std::uint8_t) override { }
    void minTxByte(std::uint8_t, std::uint8_t byte) override { wire.push_back(byte); }
    void minTxFinished(std::uint8_t) override { }

    std::vector<std::uint8_t> wire;
};

std::vector<std::uint8_t> keyboardFrameWire()
{
    KeyboardFrameCapture capture;
    MinContext context {};
    minInitContext(context, 0, &capture);
    const std::uint8_t payload[8] { 1, 0, 0x04, 0, 0, 0, 0, 0 };
    if (!minQueueFrame(context, MIN_ID_KEYBOARD_REPORT, payload, sizeof payload))
        throw std::runtime_error("frame not queued");
    minPoll(context, nullptr, 0);
    return capture.wire;
}

void BM_KeyToFrameAtFarEnd(benchmark::State& state)
{
    std::unique_ptr<wxEventLoopBase> loop(BenchApp::instance().GetTraits()->CreateEventLoop());
    wxEventLoopActivator activator(loop.get());
    BenchApp::instance().setMainLoop(loop.get());

    RawPty pty;
    FakeApplication settings(FakeApplication::Writes::Ignored);
    settings.set("/KVM/KeyboardPassthrough", "1");
    OsDeviceBoundEventPayload device;
    device.connectionId = 1;
    device.address = 0x100;
    device.deviceSerial = "QBENCH0123456789";
    device.serverSerial = "QS-BENCH";
    device.comPortName = wxString::FromUTF8(pty.path());
    // A dongle that is ready.
    MinFarEnd farEnd(pty.master(), 0x02);
    {
        EmulatorDongle dongle(device, settings);
        const auto openBy = Clock::now() + kOpenLimit;
        while (!dongle.isOpen() && Clock::now() < openBy)
            farEnd.pump(1);
        if (!dongle.isOpen()) {
            state.SkipWithError("the dongle did not open its port");
            BenchApp::instance().setMainLoop(nullptr);
            return;
        }

        std::vector<double> microseconds;
        int letter = 0;
        // Keys come at any moment of the link's poll cycle; one right
        // after the last frame would always meet the same moment.
        std::minstd_rand random(7);
        std::uniform_int_distribution<int> pauseMs(0, kMaxPauseMs);
        for (auto _ : state) {
            const auto pauseEnd = Clock::now() + std::chrono::milliseconds { pauseMs(random) };
            while (Clock::now() < pauseEnd)
                farEnd.pump(1);
            const auto start = Clock::now();
            KVMIPEmulatorRequestPayload report;
            report.connectionId = device.connectionId;
            report.address = device.address;
            report.keys[0] = translateKeyCodeToHIDKey(static_cast<wxChar>('A' + letter++ % 26), WXK_NONE);
            const std::int64_t before = farEnd.keyboardFrames();
            Bus::post(BUS_EMULATOR_KEYBOARD_REPORT, report);
            while (farEnd.keyboardFrames() == before && Clock::now() - start < kFrameLimit) {
                BenchApp::instance().ProcessPendingEvents();
                farEnd.pump(1);
            }
            const std::chrono::duration<double> elapsed = Clock::now() - start;
            if (farEnd.keyboardFrames() == before) {
                state.SkipWithError("no keyboard frame at the far end");
                break;
            }
            state.SetIterationTime(elapsed.count());
            microseconds.push_back(elapsed.count() * 1e6);
        }
        reportPercentiles(state, microseconds);
        // The dongle stops and sends what is queued; the far end need not
        // read it.
    }
    BenchApp::instance().setMainLoop(nullptr);
}
BENCHMARK(BM_KeyToFrameAtFarEnd)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_FrameBytesStraightThroughPty(benchmark::State& state)
{
    RawPty pty;
    const std::vector<std::uint8_t> wire = keyboardFrameWire();
    std::vector<double> microseconds;
    std::uint8_t buffer[512];
    for (auto _ : state) {
        const auto start = Clock::now();
        if (::write(pty.slave(), wire.data(), wire.size()) != static_cast<ssize_t>(wire.size())) {
            state.SkipWithError("short write");
            break;
        }
        std::size_t got = 0;
        while (got < wire.size()) {
            pollfd request { pty.master(), POLLIN, 0 };
            if (::poll(&request, 1, 1000) <= 0)
                break;
            const ssize_t count = ::read(pty.master(), buffer, sizeof buffer);
            if (count <= 0)
                break;
            got += static_cast<std::size_t>(count);
        }
        const std::chrono::duration<double> elapsed = Clock::now() - start;
        if (got != wire.size()) {
            state.SkipWithError("the frame did not come through whole");
            break;
        }
        state.SetIterationTime(elapsed.count());
        microseconds.push_back(elapsed.count() * 1e6);
    }
    reportPercentiles(state, microseconds);
    state.counters["wire_bytes"] = static_cast<double>(wire.size());
}
BENCHMARK(BM_FrameBytesStraightThroughPty)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
