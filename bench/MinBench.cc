// What the dongles' MIN framing costs per frame: encoding (minQueueFrame
// and the minPoll that writes the frame) and decoding (minPoll over a
// frame's wire bytes), each beside a memcpy of the same wire bytes. Payloads
// of 0, 8, 64 and 255 random bytes, whose 0xAA bytes get stuffed as often
// as real reports' would, and 255 bytes of 0xAA, where every second byte
// brings a stuffing byte. Items are frames, bytes are payload bytes, and
// the counter wire_bytes is what went over the line, stuffing included;
// read the ratios to the memcpy row of the same payload.

#include <algorithm> // for std::min
#include <cstdint>
#include <cstring> // for std::memcpy
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "Min.h"

namespace {

// One sequence number cycle: the decoding context meets frame n with
// sequence number n, so it takes every frame and never drops one as out
// of order, round after round.
constexpr std::size_t kDistinct = 256;
constexpr std::uint8_t kId = MIN_ID_KEYBOARD_REPORT;
// Frames in flight before the transport waits for an acknowledgement.
constexpr std::size_t kWindowFrames = 16;
// Far from the context's start at 0, so no periodic acknowledgement or
// resend falls due: the time never moves.
constexpr std::uint32_t kClockMs = 1'000'000;
constexpr std::uint16_t kWireMask = 0xFFFF;

// The serial port, clock and application of a benchmark: bytes written are
// counted and dropped, frames delivered are counted.
class CountingShim final : public MinShim {
public:
    explicit CountingShim(std::uint16_t txSpace)
        : txSpace_(txSpace)
    {
    }

    void minApplicationHandler(std::uint8_t, const std::uint8_t*, std::uint8_t length, std::uint8_t) override
    {
        ++delivered;
        payloadBytes += length;
    }
    std::uint32_t minTimeMs() override { return kClockMs; }
    std::uint16_t minTxSpace(std::uint8_t) override { return txSpace_; }
    void minTxFinished(std::uint8_t) override { ++framesWritten; }
    void minTxStart(std::uint8_t) override { }
    void minTxByte(std::uint8_t, std::uint8_t) override { ++wireBytes; }

    std::int64_t delivered = 0;
    std::int64_t payloadBytes = 0;
    std::int64_t framesWritten = 0;
    std::int64_t wireBytes = 0;

private:
    std::uint16_t txSpace_;
};

// Collects a frame's wire bytes.
class CapturingShim final : public MinShim {
public:
    void minApplicationHandler(std::uint8_t, const std::uint8_t*, std::uint8_t, std::uint8_t) override { }
    std::uint32_t minTimeMs() override { return kClockMs; }
    std::uint16_t minTxSpace(std::uint8_t) override { return 0; }
    void minTxFinished(std::uint8_t) override { }
    void minTxStart(std::uint8_t) override { }
    void minTxByte(std::uint8_t, std::uint8_t byte) override { wire.push_back(byte); }

    std::vector<std::uint8_t> wire;
};

struct Frames {
    std::vector<std::vector<std::uint8_t>> payloads;
    std::vector<std::vector<std::uint8_t>> wire; // frame n with sequence number n
};

// range(0) is the payload length; range(1) non-zero fills it with 0xAA.
Frames makeFrames(const benchmark::State& state)
{
    const auto length = static_cast<std::size_t>(state.range(0));
    const bool allAa = state.range(1) != 0;
    Frames frames;
    std::mt19937 generator(20240613);
    CapturingShim capture;
    MinContext context;
    minInitContext(context, 0, &capture);
    for (std::size_t n = 0; n < kDistinct; ++n) {
        std::vector<std::uint8_t> payload(length, 0xAA);
        if (!allAa) {
            for (std::uint8_t& byte : payload)
                byte = static_cast<std::uint8_t>(generator());
        }
        capture.wire.clear();
        minSendWireFrame(context, static_cast<std::uint8_t>(kId | 0x80), static_cast<std::uint8_t>(n),
            payload.data(), 0, kWireMask, static_cast<std::uint8_t>(length));
        frames.wire.push_back(capture.wire);
        frames.payloads.push_back(std::move(payload));
    }
    return frames;
}

void finish(benchmark::State& state, std::int64_t wireBytes)
{
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * state.range(0));
    state.counters["wire_bytes"]
        = benchmark::Counter(static_cast<double>(wireBytes), benchmark::Counter::kIsRate);
    state.SetLabel(state.range(1) != 0 ? "all 0xAA" : "random");
}

void BM_MinWireCopy(benchmark::State& state)
{
    const Frames frames = makeFrames(state);
    std::vector<std::uint8_t> out(1024); // more than any frame with stuffing
    std::int64_t wireBytes = 0;
    std::size_t i = 0;
    for (auto _ : state) {
        const std::vector<std::uint8_t>& wire = frames.wire[i++ % kDistinct];
        std::memcpy(out.data(), wire.data(), wire.size());
        wireBytes += static_cast<std::int64_t>(wire.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    finish(state, wireBytes);
}

// One frame queued and sent by one poll, as the send thread and the poll
// thread do for each report. Nothing acknowledges the frames, so before
// the window (16 frames) or the payload ring (four of 255 bytes) fills up
// the context starts afresh, as when its port is reopened: each poll then
// sends a new frame, at the cost of about twenty stores per round of
// frames, with no receiver work mixed in as an acknowledgement fed back
// would bring.
void BM_MinEncode(benchmark::State& state)
{
    const Frames frames = makeFrames(state);
    const auto length = static_cast<std::uint8_t>(state.range(0));
    const std::size_t perRound
        = length == 0 ? kWindowFrames : std::min<std::size_t>(kWindowFrames, MinContext::kRingBytes / length);
    CountingShim shim(512);
    MinContext context;
    minInitContext(context, 0, &shim);
    std::size_t inRound = 0;
    std::size_t i = 0;
    for (auto _ : state) {
        if (!minQueueFrame(context, kId, frames.payloads[i++ % kDistinct].data(), length)) {
            state.SkipWithError("the queue refused a frame");
            break;
        }
        minPoll(context, nullptr, 0);
        benchmark::DoNotOptimize(shim.wireBytes);
        if (++inRound == perRound) {
            minInitContext(context, 0, &shim);
            inRound = 0;
        }
    }
    if (shim.framesWritten != static_cast<std::int64_t>(state.iterations()))
        state.SkipWithError("a poll did not send its frame");
    finish(state, shim.wireBytes);
}

// One frame's wire bytes in one poll, as a serial read completion brings a
// short report. The output has no room, so no acknowledgement is written:
// the rows are the receiver and the hand-over to the application alone.
void BM_MinDecode(benchmark::State& state)
{
    const Frames frames = makeFrames(state);
    CountingShim shim(0);
    MinContext context;
    minInitContext(context, 0, &shim);
    std::int64_t wireBytes = 0;
    std::size_t i = 0;
    for (auto _ : state) {
        const std::vector<std::uint8_t>& wire = frames.wire[i++ % kDistinct];
        minPoll(context, wire.data(), static_cast<std::uint32_t>(wire.size()));
        wireBytes += static_cast<std::int64_t>(wire.size());
        benchmark::DoNotOptimize(shim.delivered);
    }
    if (shim.delivered != static_cast<std::int64_t>(state.iterations()))
        state.SkipWithError("the receiver dropped frames");
    finish(state, wireBytes);
}

void payloads(benchmark::internal::Benchmark* bench)
{
    bench->ArgNames({ "payload", "aa" });
    for (const std::int64_t length : { 0, 8, 64, 255 })
        bench->Args({ length, 0 });
    bench->Args({ 255, 1 });
}

} // namespace

BENCHMARK(BM_MinWireCopy)->Apply(payloads);
BENCHMARK(BM_MinEncode)->Apply(payloads);
BENCHMARK(BM_MinDecode)->Apply(payloads);
