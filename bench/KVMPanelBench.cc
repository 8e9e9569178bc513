// The KVM panel drawing the synthetic capture device's 60 frames a second
// at 1920x1080 and at 1280x720 on a virtual display large enough to show
// either unhalved: how many newly captured frames the panel shows a second
// (paints that showed a new frame, over a fixed number of frames), beside
// the frames the device made in the same time. The label names the GL
// renderer; upload_share is the part of the paint time spent uploading
// the frame and generating its mipmaps (measured on the CPU around the GL
// calls, which the software renderer carries out there and then).

#include <GL/gl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/glcanvas.h>
#include <wx/weakref.h>

#include "CaptureDeviceCenter.h"
#include "CaptureKit.h"
#include "FakeApplication.h"
#include "KVMPanel.h"
#include "RunUntil.h"
#include "SyntheticCaptureBackend.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kRowLimit = std::chrono::seconds { 30 };

const CaptureDeviceCenter::CaptureDevice kBenchCapture {
    .uniqueID = "0x14200000366b0003", .localizedName = "Bench Capture", .manufacturer = "Quorvane Bench"
};

// The renderer's name, from a context of the bench's own on a window of
// the display. A context is made current only on a canvas that is shown:
// the toolkit asserts otherwise, and under a window manager the new canvas
// is shown a moment after its shown parent, in a later turn of the loop.
std::string rendererName(wxEventLoopBase& loop, wxWindow* parent)
{
    wxGLAttributes attributes;
    attributes.PlatformDefaults().DoubleBuffer().Depth(16).EndList();
    auto* canvas = new wxGLCanvas(parent, attributes);
    wxGLContext context(canvas);
    std::string name = "unknown renderer";
    if (context.IsOK() && runUntil(loop, [&] { return canvas->IsShownOnScreen(); }, kRowLimit)
        && canvas->SetCurrent(context)) {
        const auto* text = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        if (text != nullptr)
            name = text;
    }
    canvas->Destroy();
    return name;
}

void BM_PanelFramesShown(benchmark::State& state)
{
    const auto width = static_cast<std::uint32_t>(state.range(0));
    const auto height = static_cast<std::uint32_t>(state.range(1));
    // The frames an iteration waits for.
    const auto framesARow = static_cast<std::uint64_t>(state.range(2));
    std::unique_ptr<wxEventLoopBase> loop(wxTheApp->GetTraits()->CreateEventLoop());
    wxEventLoopActivator activator(loop.get());

    SyntheticCaptureBackend& backend = *SyntheticCaptureBackend::instance();
    backend.reset();
    CaptureKit::setBackends({ SyntheticCaptureBackend::instance() });
    CaptureDeviceCenter::instance().connectCaptureDevice(kBenchCapture);
    const std::string name = CaptureDeviceCenter::announcedName(kBenchCapture);
    backend.setFormats(name,
        { { .width = width,
            .height = height,
            .fourcc = SyntheticCaptureBackend::kRgbFourcc,
            .fps = 60,
            .bpp = 24 } });
    FakeApplication application;
    // Polled at the device's own 60 frames a second.
    application.set("/KVM/Video_ActiveFormatBySerial.BENCH.CAP", "60,0");
    OsDeviceBoundEventPayload device;
    device.connectionId = 1;
    device.address = 1;
    device.serverSerial = "BENCH";
    device.deviceSerial = "CAP";
    device.comPortName = wxString::FromUTF8(name);

    auto* holder = new wxFrame(nullptr, wxID_ANY, "KVM bench");
    holder->Show();
    std::vector<CaptureFormat> formats;
    KVMPanel* panel = nullptr;
    if (runUntil(*loop, [&] { return holder->IsShownOnScreen(); }, kRowLimit)) {
        state.SetLabel(rendererName(*loop, holder));
        panel = new KVMPanel(&application, holder, {}, 1, device, formats);
    }
    if (panel == nullptr || panel->streamId() < 0
        || panel->frameSize() != wxSize(static_cast<int>(width), static_cast<int>(height))
        || !runUntil(*loop, [&] { return panel->paintStatistics().framesShown > 0; }, kRowLimit)) {
        state.SkipWithError("the panel did not stream");
    } else {
        double shown = 0;
        double produced = 0;
        double seconds = 0;
        for (auto _ : state) {
            const KVMPanel::PaintStatistics before = panel->paintStatistics();
            const std::uint64_t madeBefore = backend.framesProduced();
            const auto start = Clock::now();
            if (!runUntil(
                    *loop,
                    [&] { return panel->paintStatistics().framesShown >= before.framesShown + framesARow; },
                    kRowLimit)) {
                state.SkipWithError("the frames stopped");
                break;
            }
            const std::chrono::duration<double> spent = Clock::now() - start;
            state.SetIterationTime(spent.count());
            shown += static_cast<double>(panel->paintStatistics().framesShown - before.framesShown);
            produced += static_cast<double>(backend.framesProduced() - madeBefore);
            seconds += spent.count();
        }
        const KVMPanel::PaintStatistics& statistics = panel->paintStatistics();
        state.counters["shown_per_second"] = benchmark::Counter(shown / seconds);
        state.counters["produced_per_second"] = benchmark::Counter(produced / seconds);
        state.counters["upload_share"] = benchmark::Counter(static_cast<double>(statistics.uploadTime.count())
            / static_cast<double>(statistics.paintTime.count()));
        state.counters["paint_ms"] = benchmark::Counter(
            static_cast<double>(statistics.paintTime.count()) / 1e6 / static_cast<double>(statistics.paints));
    }
    if (panel != nullptr)
        panel->stopStream();
    // The panel joins the thread that closes its stream (and with it the
    // device's producer) only when it is deleted, which the toolkit does
    // in its idle processing; the loop alone may never get there, so the
    // row runs it, and no thread of the row runs on after the row.
    const wxWeakRef<wxFrame> held(holder);
    holder->Destroy();
    if (!runUntil(*loop, [&] { return !held; }, kRowLimit, [] { wxTheApp->ProcessIdle(); }))
        state.SkipWithError("the panel was not deleted");
    CaptureDeviceCenter::instance().disconnectCaptureDevice(kBenchCapture.uniqueID);
}

BENCHMARK(BM_PanelFramesShown)
    ->Args({ 1920, 1080, 120 })
    ->Args({ 1280, 720, 120 })
    // A few frames of a small picture: the smoke test's row.
    ->Args({ 320, 200, 10 })
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace
