// The capture kit's synthetic devices at 1920x1080: what the producer
// spends drawing one frame of the documented picture (so the rate it could
// reach), the rate it keeps on a 60 frames-a-second format, and one capture
// of the newest frame through the kit, each beside a plain copy of the same
// 6,220,800 bytes. Items are frames; read frames per second and the time
// per frame against the plain copy's.

#include <chrono>
#include <cstdint>
#include <cstring> // for std::memcpy
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "CaptureDeviceCenter.h"
#include "CaptureKit.h"
#include "SyntheticCaptureBackend.h"
#include "SyntheticCaptureStream.h"
#include "SyntheticPicture.h"

namespace {

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;
constexpr std::size_t kFrameBytes = std::size_t { kWidth } * kHeight * 3;
constexpr std::uint32_t kFullHdFormat = 0; // 1920x1080 at 60 among the default formats

const CaptureDeviceCenter::CaptureDevice kBenchDevice {
    .uniqueID = "0x14200000366b0003", .localizedName = "Bench Capture", .manufacturer = "Quorvane Bench"
};

void BM_ProducerDraw(benchmark::State& state)
{
    std::vector<std::uint8_t> frame(kFrameBytes);
    std::uint32_t number = 0;
    for (auto _ : state) {
        SyntheticPicture::draw(number++, kWidth, kHeight, frame);
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kFrameBytes));
}

// The frames a stream of a 60 frames-a-second format makes in the row's
// time: the rate the producer keeps.
void BM_ProducerRate60(benchmark::State& state)
{
    const CapFormatInfo format = SyntheticCaptureBackend::defaultFormats()[kFullHdFormat];
    std::uint64_t frames = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        {
            SyntheticCaptureStream stream(format, nullptr, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds { 500 });
            frames += stream.framesProduced();
        }
        const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
        seconds += spent.count();
        state.SetIterationTime(spent.count());
    }
    state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(frames) / seconds);
}

void BM_KitCapture(benchmark::State& state)
{
    CaptureDeviceCenter::instance().connectCaptureDevice(kBenchDevice);
    CaptureKit::setBackends({ SyntheticCaptureBackend::instance() });
    CaptureKit::Context* context = CaptureKit::createContext();
    const std::int32_t stream = context != nullptr ? CaptureKit::openStream(context, 0, kFullHdFormat) : -1;
    std::vector<std::uint8_t> frame(kFrameBytes);
    while (stream >= 0 && !CaptureKit::hasNewFrame(context, stream))
        std::this_thread::yield();
    if (stream < 0) {
        state.SkipWithError("no stream");
    } else {
        for (auto _ : state) {
            if (!CaptureKit::captureFrame(
                    context, stream, frame.data(), static_cast<std::uint32_t>(frame.size()))) {
                state.SkipWithError("a capture failed");
                break;
            }
            benchmark::DoNotOptimize(frame.data());
        }
    }
    if (context != nullptr)
        CaptureKit::releaseContext(context);
    CaptureDeviceCenter::instance().disconnectCaptureDevice(kBenchDevice.uniqueID);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kFrameBytes));
}

void BM_PlainCopy(benchmark::State& state)
{
    std::vector<std::uint8_t> source(kFrameBytes, 0x5A);
    std::vector<std::uint8_t> frame(kFrameBytes);
    for (auto _ : state) {
        std::memcpy(frame.data(), source.data(), kFrameBytes);
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kFrameBytes));
}

BENCHMARK(BM_ProducerDraw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProducerRate60)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KitCapture)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond);

} // namespace
