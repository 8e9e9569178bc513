// What deciding a frame's form costs, without a socket: the encoder on one
// message beside a memcpy of the same bytes (touching each byte once, as
// building the message does) and beside a bare LZ4_compress_default call
// with the message's own length as output capacity, the compressor's
// attempt alone. Sizes are the road's transfers behind a bulk request's
// head, text and random; read the ratios to the memcpy row.

#include <cstdint>
#include <cstring> // for std::memcpy
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <lz4.h>

#include "FrameEncoder.h"
#include "FramePrefix.h"

namespace {

// A bulk OUT request's header and head in front of its data.
constexpr std::size_t kRequestHead = 46;
constexpr std::uint32_t kDefaultLimit = 384;
// Messages cycled through, so that the compressor does not meet the same
// bytes every time and the caches hold what a sender's would.
constexpr std::size_t kDistinct = 4;

std::vector<std::vector<std::uint8_t>> messages(std::size_t dataSize, bool compressible)
{
    std::vector<std::vector<std::uint8_t>> all;
    for (std::size_t m = 0; m < kDistinct; ++m) {
        std::vector<std::uint8_t> bytes(kRequestHead + dataSize, 0);
        bytes[0] = 7;
        std::mt19937 generator(static_cast<std::uint32_t>(m + 1));
        for (std::size_t i = kRequestHead; i < bytes.size(); ++i)
            bytes[i] = compressible ? static_cast<std::uint8_t>("usb bulk data "[i % 14] + m)
                                    : static_cast<std::uint8_t>(generator());
        all.push_back(std::move(bytes));
    }
    return all;
}

void finish(benchmark::State& state, std::size_t size)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    state.SetLabel(state.range(1) != 0 ? "text" : "random");
}

void BM_EncodeBaselineCopy(benchmark::State& state)
{
    const auto all = messages(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
    std::vector<std::uint8_t> out(all[0].size());
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& message = all[i++ % kDistinct];
        std::memcpy(out.data(), message.data(), message.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    finish(state, all[0].size());
}

void BM_EncodeLz4Default(benchmark::State& state)
{
    const auto all = messages(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
    std::vector<std::uint8_t> out(all[0].size());
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& message = all[i++ % kDistinct];
        const int total = static_cast<int>(message.size());
        benchmark::DoNotOptimize(LZ4_compress_default(reinterpret_cast<const char*>(message.data()),
            reinterpret_cast<char*>(out.data()), total, total));
    }
    finish(state, all[0].size());
}

void BM_FrameEncode(benchmark::State& state)
{
    const auto all = messages(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
    std::vector<std::uint8_t> compressionBuffer;
    std::size_t i = 0;
    for (auto _ : state) {
        const FramePrefix prefix = FrameEncoder::encode(all[i++ % kDistinct], kDefaultLimit, compressionBuffer);
        benchmark::DoNotOptimize(prefix.compressedSize);
    }
    finish(state, all[0].size());
}

void encoderSizes(benchmark::internal::Benchmark* bench)
{
    bench->ArgNames({ "data", "text" });
    for (const std::int64_t size : { 512, 4096, 65536, 1 << 20 })
        for (const std::int64_t text : { 0, 1 })
            bench->Args({ size, text });
    bench->Unit(benchmark::kMicrosecond);
}

} // namespace

BENCHMARK(BM_EncodeBaselineCopy)->Apply(encoderSizes);
BENCHMARK(BM_EncodeLz4Default)->Apply(encoderSizes);
BENCHMARK(BM_FrameEncode)->Apply(encoderSizes);
