// How long a dongle object takes to go (the device gone, the viewer closed,
// the program's end) with the user's last releases still on their way: the
// emulator dongle is handed a key's press and release, and destroyed as
// soon as the main thread has handled them. Its going waits until its
// dongle has acknowledged them, or its own limit. Rows: the far end
// answering as a dongle does, and a far end that has gone silent (it reads
// nothing, the going waits its whole limit); beside them, in the same run,
// the same dongle going with nothing to let go and its far end answering.
//
// Each iteration is one dongle's going, timed by hand; the dongle is made
// and opened untimed. The counter let_go is 1 when the far end took the
// release before the link closed.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include <benchmark/benchmark.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>

#include "BenchApp.h"
#include "Bus.h"
#include "EmulatorDongle.h"
#include "FakeApplication.h"
#include "KVMIPEmulatorRequestPayload.h"
#include "MinFarEnd.h"
#include "OsDeviceBoundEventPayload.h"
#include "RawPty.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kGoingOpenLimit = std::chrono::seconds { 5 };

enum class GoingFarEnd { answering, silent };

void BM_DongleGoing(benchmark::State& state, GoingFarEnd farEndKind, bool releases)
{
    std::unique_ptr<wxEventLoopBase> loop(BenchApp::instance().GetTraits()->CreateEventLoop());
    wxEventLoopActivator activator(loop.get());
    BenchApp::instance().setMainLoop(loop.get());
    FakeApplication settings(FakeApplication::Writes::Ignored);
    settings.set("/KVM/KeyboardPassthrough", "1");
    double letGo = 0;

    for (auto _ : state) {
        state.PauseTiming();
        RawPty pty;
        OsDeviceBoundEventPayload device;
        device.connectionId = 1;
        device.address = 0x100;
        device.deviceSerial = "QBENCH0123456789";
        device.serverSerial = "QS-BENCH";
        device.comPortName = wxString::FromUTF8(pty.path());
        MinFarEnd farEnd(pty.master(), 0x06);
        auto dongle = std::make_unique<EmulatorDongle>(device, settings);
        const auto openBy = Clock::now() + kGoingOpenLimit;
        // Opened, and its opening's keyboard report taken.
        while ((!dongle->isOpen() || farEnd.keyboardFrames() == 0) && Clock::now() < openBy)
            farEnd.pump(1);
        if (farEnd.keyboardFrames() == 0) {
            state.SkipWithError("the dongle did not open its port");
            break;
        }
        const std::int64_t before = farEnd.keyboardFrames();
        if (releases) {
            KVMIPEmulatorRequestPayload report;
            report.connectionId = device.connectionId;
            report.address = device.address;
            report.keys[0] = 0x04;
            Bus::post(BUS_EMULATOR_KEYBOARD_REPORT, report);
            report.keys[0] = 0;
            Bus::post(BUS_EMULATOR_KEYBOARD_REPORT, report);
            BenchApp::instance().ProcessPendingEvents();
        }

        // The far end answers on a thread of its own while the main thread
        // waits in the going; a silent one reads nothing.
        std::atomic<bool> gone { false };
        std::thread farEndThread;
        if (farEndKind == GoingFarEnd::answering) {
            farEndThread = std::thread([&] {
                while (!gone)
                    farEnd.pump(1);
            });
        }
        state.ResumeTiming();
        const auto start = Clock::now();
        dongle.reset();
        const std::chrono::duration<double> elapsed = Clock::now() - start;
        state.SetIterationTime(elapsed.count());
        gone = true;
        if (farEndThread.joinable())
            farEndThread.join();
        letGo = farEnd.keyboardFrames() >= before + 2 ? 1 : 0;
    }
    state.counters["let_go"] = letGo;
    BenchApp::instance().setMainLoop(nullptr);
}

// The baseline: nothing to let go, the far end answering.
BENCHMARK_CAPTURE(BM_DongleGoing, nothingToLetGo, GoingFarEnd::answering, false)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK_CAPTURE(BM_DongleGoing, releasesAnswered, GoingFarEnd::answering, true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK_CAPTURE(BM_DongleGoing, releasesToASilentDongle, GoingFarEnd::silent, true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4);

} // namespace
