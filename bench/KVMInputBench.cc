// How long a key takes from the display to the KVM target: pressed through
// the toolkit's UI action simulator over a viewer's panel that holds the
// input, up to its keyboard report at the recording emulator double (the
// viewer's request on the bus), and, through a real emulator dongle, up to
// its frame decoded at the far end of the dongle's pty by a MIN receiver
// that answers as the dongle does. Beside them, in the same run, the same
// press up to a plain window's key event: what the display and the toolkit
// alone cost.
//
// Each iteration is one key pressed, timed by hand, then let go untimed;
// the counters p50_us and p99_us are the median and the 99th percentile of
// the iterations of the run; press_call_p50_us is the median time of the
// simulator's own call, which waits for the display and is the same in
// every row. Each row gives its window the keyboard focus itself.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility> // for std::move
#include <vector>

#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/fs_mem.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include "CaptureDeviceCenter.h"
#include "CaptureKit.h"
#include "EmulatorDongle.h"
#include "FakeApplication.h"
#include "KVMIP.h"
#include "KVMPanel.h"
#include "KVMViewer.h"
#include "KvmDoubles.h"
#include "LatencyPercentiles.h"
#include "MinFarEnd.h"
#include "RawPty.h"
#include "RunUntil.h"
#include "SyntheticCaptureBackend.h"

namespace {

using Clock = std::chrono::steady_clock;

// A key event or report that has not come by then never will. Far above
// what a row measures: the smoke runs of the sanitized build share the
// machine with the whole suite, where a letting go through the dongle's
// pty once took over 2 s; a row that waits this long fails, it is never
// timed this long.
constexpr auto kKeyLimit = std::chrono::seconds { 30 };
constexpr auto kSetUpLimit = std::chrono::seconds { 10 };
constexpr std::uint8_t kAwakeAndReady = 0x0C;
constexpr int kLetters = 26;

const CaptureDeviceCenter::CaptureDevice kInputBenchCapture {
    .uniqueID = "0x14200000366b0013", .localizedName = "Bench Capture", .manufacturer = "Quorvane Bench"
};

// Presses a letter and waits for what it makes; the time from the press to
// then goes to the row. The letter is let go afterwards, untimed, and
// waited for too, so that every press starts from no key held.
class KeyTimer {
public:
    KeyTimer(wxEventLoopBase& loop, std::function<std::int64_t()> seen, std::function<void()> alongside = {})
        : loop_(loop)
        , seen_(std::move(seen))
        , alongside_(std::move(alongside))
    {
    }

    // A key each iteration, then the row's counters.
    void run(benchmark::State& state)
    {
        for (auto _ : state) {
            if (!press(state))
                break;
        }
        report(state);
    }

private:
    // False, with the row failed, when the press or its letting go did
    // not come through.
    bool press(benchmark::State& state)
    {
        const int letter = 'a' + letter_++ % kLetters;
        const std::int64_t before = seen_();
        const auto start = Clock::now();
        const bool pressed = simulator_.KeyDown(letter);
        pressCalls_.push_back(std::chrono::duration<double>(Clock::now() - start).count() * 1e6);
        if (!pressed
            || !runUntil(
                loop_, [&] { return seen_() > before; }, kKeyLimit, alongside_)) {
            state.SkipWithError("the key press did not come through");
            return false;
        }
        const std::chrono::duration<double> elapsed = Clock::now() - start;
        state.SetIterationTime(elapsed.count());
        microseconds_.push_back(elapsed.count() * 1e6);
        if (!simulator_.KeyUp(letter)
            || !runUntil(
                loop_, [&] { return seen_() > before + 1; }, kKeyLimit, alongside_)) {
            state.SkipWithError("letting the key go did not come through");
            return false;
        }
        return true;
    }

    void report(benchmark::State& state)
    {
        reportPercentiles(state, microseconds_);
        // How much of it the simulator's own call takes, the same in
        // every row.
        if (!pressCalls_.empty()) {
            std::sort(pressCalls_.begin(), pressCalls_.end());
            state.counters["press_call_p50_us"] = pressCalls_[pressCalls_.size() / 2];
        }
    }

    wxEventLoopBase& loop_;
    std::function<std::int64_t()> seen_;
    std::function<void()> alongside_;
    wxUIActionSimulator simulator_;
    int letter_ = 0;
    std::vector<double> microseconds_;
    std::vector<double> pressCalls_;
};

// The toolkit's loop of one row, made the application's main loop so that
// posted bus events wake it.
class RowLoop {
public:
    RowLoop()
        : loop_(wxTheApp->GetTraits()->CreateEventLoop())
        , activator_(loop_.get())
    {
    }

    wxEventLoopBase& operator*() { return *loop_; }

private:
    std::unique_ptr<wxEventLoopBase> loop_;
    wxEventLoopActivator activator_;
};

// The window has the keyboard focus, with its frame active.
bool focus(wxEventLoopBase& loop, wxWindow& window, const std::function<void()>& alongside = {})
{
    window.SetFocus();
    return runUntil(
        loop,
        [&] {
            auto* frame = static_cast<wxTopLevelWindow*>(wxGetTopLevelParent(&window));
            return frame->IsActive() && wxWindow::FindFocus() == &window;
        },
        kSetUpLimit, alongside);
}

// A KVM viewer of a synthetic capture device under a real KVM controller,
// its panel holding the input with the pointer over it and the keyboard
// focus; its emulator is the test's to set.
class HeldViewer {
public:
    explicit HeldViewer(wxEventLoopBase& loop)
        : loop_(loop)
    {
        memoryFiles_ = new wxMemoryFSHandler;
        wxFileSystem::AddHandler(memoryFiles_);
        SyntheticCaptureBackend::instance()->reset();
        CaptureKit::setBackends({ SyntheticCaptureBackend::instance() });
        CaptureDeviceCenter::instance().connectCaptureDevice(kInputBenchCapture);
        const std::string name = CaptureDeviceCenter::announcedName(kInputBenchCapture);
        SyntheticCaptureBackend::instance()->setFormats(name,
            { { .width = 640,
                .height = 480,
                .fourcc = SyntheticCaptureBackend::kRgbFourcc,
                .fps = 30,
                .bpp = 24 } });
        kvm_ = std::make_unique<KVMIP>(application_, std::make_unique<RecordingDeviceFactory>());
        OsDeviceBoundEventPayload capture;
        capture.connectionId = 1;
        capture.address = 0x10;
        capture.serverSerial = "BENCH";
        capture.deviceSerial = "CAP";
        capture.comPortName = wxString::FromUTF8(name);
        viewer_ = new KVMViewer(&application_, kvm_.get(), 1, capture, {}, {});
    }

    ~HeldViewer()
    {
        if (viewer_) {
            viewer_->panel()->stopStream();
            viewer_->Destroy();
            // Its panel joins the thread that closes its stream only when
            // it is deleted, in the toolkit's idle processing, which the
            // loop alone may never reach: run it, so that no thread of the
            // row runs on after the row.
            static_cast<void>(runUntil(
                loop_, [&] { return !viewer_; }, kSetUpLimit, [] { wxTheApp->ProcessIdle(); }));
        }
        kvm_.reset();
        CaptureDeviceCenter::instance().disconnectCaptureDevice(kInputBenchCapture.uniqueID);
        SyntheticCaptureBackend::instance()->reset();
        delete wxFileSystem::RemoveHandler(memoryFiles_);
    }

    HeldViewer(const HeldViewer&) = delete;
    HeldViewer& operator=(const HeldViewer&) = delete;

    // The input goes to that emulator, awake.
    bool holdInputFor(const OsDeviceBoundEventPayload& emulator, const std::function<void()>& alongside = {})
    {
        viewer_->setEmulatorDevice(emulator);
        viewer_->setDongleState(kAwakeAndReady);
        KVMPanel& panel = *viewer_->panel();
        if (!runUntil(
                loop_, [&] { return panel.IsShownOnScreen() && panel.GetClientSize().GetWidth() > 100; },
                kSetUpLimit, alongside))
            return false;
        // Until the window manager has placed the frame, the toolkit's
        // idea of where the panel is can be a place it never shows at:
        // the viewer centres itself and the window manager then puts it
        // where it likes. A pointer sent there enters the panel only until
        // the frame moves away from under it, and the leaving takes the
        // input back. So the pointer follows the panel, to the middle of
        // wherever it is now, until the panel holds the input with the
        // pointer inside it on the display.
        wxUIActionSimulator simulator;
        wxRect aimedAt;
        bool moved = true;
        const bool held = runUntil(
            loop_,
            [&] {
                const wxRect area = panel.GetScreenRect();
                if (area != aimedAt) {
                    aimedAt = area;
                    moved = simulator.MouseMove(
                        area.GetLeft() + area.GetWidth() / 2, area.GetTop() + area.GetHeight() / 2);
                    return false;
                }
                return !moved || (panel.inputCaptured() && panel.pointerInside());
            },
            kSetUpLimit, alongside);
        if (!held || !moved)
            return false;
        return focus(loop_, panel, alongside);
    }

    FakeApplication& application() { return application_; }

private:
    wxEventLoopBase& loop_;
    wxMemoryFSHandler* memoryFiles_ = nullptr;
    FakeApplication application_ { FakeApplication::Writes::Ignored };
    std::unique_ptr<KVMIP> kvm_;
    wxWeakRef<KVMViewer> viewer_;
};

OsDeviceBoundEventPayload emulatorRecord()
{
    OsDeviceBoundEventPayload emulator;
    emulator.connectionId = 1;
    emulator.address = 0x11;
    emulator.serverSerial = "BENCH";
    emulator.deviceSerial = "QBENCH0123456789";
    return emulator;
}

void BM_KeyToPlainWindowEvent(benchmark::State& state)
{
    RowLoop loop;
    auto* frame = new wxFrame(nullptr, wxID_ANY, "keys", wxDefaultPosition, wxSize(640, 480));
    auto* window = new wxWindow(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxWANTS_CHARS);
    std::int64_t events = 0;
    window->Bind(wxEVT_KEY_DOWN, [&](wxKeyEvent&) { ++events; });
    window->Bind(wxEVT_KEY_UP, [&](wxKeyEvent&) { ++events; });
    frame->Show();
    if (!runUntil(
            *loop, [&] { return window->IsShownOnScreen(); }, kSetUpLimit)
        || !focus(*loop, *window)) {
        state.SkipWithError("the window did not get the keyboard");
    } else {
        KeyTimer keys(*loop, [&] { return events; });
        keys.run(state);
    }
    frame->Destroy();
    static_cast<void>(runUntil(
        *loop, [] { return true; }, kSetUpLimit));
}
BENCHMARK(BM_KeyToPlainWindowEvent)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_KeyToReportAtEmulatorDouble(benchmark::State& state)
{
    RowLoop loop;
    EmulatorDouble emulator(emulatorRecord(), std::make_shared<KvmDoubleLife>());
    HeldViewer viewer(*loop);
    if (!viewer.holdInputFor(emulator.device())) {
        state.SkipWithError("the panel did not hold the input");
        return;
    }
    KeyTimer keys(
        *loop, [&] { return static_cast<std::int64_t>(emulator.count(BUS_EMULATOR_KEYBOARD_REPORT)); });
    keys.run(state);
}
BENCHMARK(BM_KeyToReportAtEmulatorDouble)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_KeyToFrameOnDonglePty(benchmark::State& state)
{
    RowLoop loop;
    RawPty pty;
    MinFarEnd farEnd(pty.master(), kAwakeAndReady);
    HeldViewer viewer(*loop);
    OsDeviceBoundEventPayload device = emulatorRecord();
    device.comPortName = wxString::FromUTF8(pty.path());
    EmulatorDongle dongle(device, viewer.application());
    const auto serveLine = [&] {
        farEnd.pump(0);
    };
    if (!runUntil(
            *loop, [&] { return dongle.isOpen(); }, kSetUpLimit, serveLine)) {
        state.SkipWithError("the dongle did not open its port");
        return;
    }
    if (!viewer.holdInputFor(device, serveLine)) {
        state.SkipWithError("the panel did not hold the input");
        return;
    }
    KeyTimer keys(
        *loop, [&] { return farEnd.keyboardFrames(); }, serveLine);
    keys.run(state);
}
BENCHMARK(BM_KeyToFrameOnDonglePty)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
