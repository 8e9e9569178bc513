// What the administration scripts' interpreter costs beside C++: a loop of
// a million rounds of integer arithmetic in int and unsigned long long,
// comparisons and a string built a byte at a time, written as a script
// and the same loop written in C++; and one script function call, as the
// difference between a script loop that calls a function each round and
// the same loop with the function's body written inline, and as a call
// from C++ through a function handle. Then a registered C++ function
// called a million times from a script loop, beside the same loop with
// the function's body inline and beside the same calls made directly
// from C++. Last, the prelude's map, filter and join over a Vector of
// 100,000 elements beside the same pipeline in C++. And the reading of an
// administration script's text (its definitions made, none of them run)
// beside one pass of C++ over the same bytes. Read the ratio of the
// script rows to the C++ rows; items are loop rounds, calls or elements,
// bytes for the reading.

#include <algorithm> // for std::copy_if, std::count
#include <cstdint>
#include <string>
#include <iterator> // for std::back_inserter
#include <vector>

#include <benchmark/benchmark.h>

#include "ScriptEngine.h"

namespace {

constexpr std::int64_t kRounds = 1'000'000;

// Room for the benchmark's million rounds; the production limit is far
// lower.
ScriptLimits benchLimits()
{
    ScriptLimits limits;
    limits.maxSteps = 1'000'000'000;
    return limits;
}

constexpr const char* kLoopScript = R"(
var total = 0
var wide = 0ull
var text = ""
var hits = 0
for (var i = 0; i < 1000000; ++i) {
    total = total * 31 + i
    wide += i * 3ull
    if (total > 0 && wide % 7ull != 0ull) { ++hits }
    text += "x"
}
text.size() + hits + wide + total
)";

// The same loop in C++; int wraps as the script's does, through unsigned.
void BM_CppLoop(benchmark::State& state)
{
    for (auto _ : state) {
        std::int32_t total = 0;
        std::uint64_t wide = 0;
        std::string text;
        std::int32_t hits = 0;
        for (std::int32_t i = 0; i < kRounds; ++i) {
            benchmark::DoNotOptimize(i);
            total = static_cast<std::int32_t>(
                static_cast<std::uint32_t>(total) * 31u + static_cast<std::uint32_t>(i));
            wide += static_cast<std::uint64_t>(i) * 3ull;
            if (total > 0 && wide % 7ull != 0ull)
                ++hits;
            text += "x";
        }
        benchmark::DoNotOptimize(
            text.size() + static_cast<std::uint64_t>(hits) + wide + static_cast<std::uint64_t>(total));
    }
    state.SetItemsProcessed(state.iterations() * kRounds);
}

constexpr const char* kCallingLoop = R"(
def step(a, b) { a * 31 + b }
var total = 0
for (var i = 0; i < 1000000; ++i) { total = step(total, i) }
total
)";

constexpr const char* kInlineLoop = R"(
var total = 0
for (var i = 0; i < 1000000; ++i) { total = total * 31 + i }
total
)";

// The controller's way in: a handle found by name, called with a string.
void BM_ScriptFunctionFromCpp(benchmark::State& state)
{
    ScriptEngine engine(benchLimits());
    engine.evaluate("def callback(text) { text.size() }");
    const ScriptFunctionHandle callback = engine.function("callback");
    const std::string text = "reply";
    for (auto _ : state)
        benchmark::DoNotOptimize(callback(text));
    state.SetItemsProcessed(state.iterations());
}

// The registered function; kept out of line, as a controller's entry is.
[[gnu::noinline]] int mix(int total, int i)
{
    return static_cast<int>(static_cast<unsigned>(total) * 31u + static_cast<unsigned>(i));
}

constexpr const char* kNativeLoop = R"(
var total = 0
for (var i = 0; i < 1000000; ++i) { total = mix(total, i) }
total
)";

// One of the scripts above, each round of the benchmark a whole run of
// its million rounds, in an engine where mix is registered.
void BM_Script(benchmark::State& state, const char* script)
{
    ScriptEngine engine(benchLimits());
    engine.registerFunction("mix", &mix);
    for (auto _ : state)
        benchmark::DoNotOptimize(engine.evaluate(script));
    state.SetItemsProcessed(state.iterations() * kRounds);
}

void BM_CppCallingCpp(benchmark::State& state)
{
    // Through a pointer the compiler cannot see through, like the
    // engine's call.
    int (*volatile function)(int, int) = &mix;
    for (auto _ : state) {
        int total = 0;
        for (int i = 0; i < kRounds; ++i)
            total = function(total, i);
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * kRounds);
}

constexpr std::int64_t kPipelineElements = 100'000;

constexpr const char* kPipelineSetup = R"(
global numbers = []
for (var i = 0; i < 100000; ++i) { numbers.push_back(i) }
)";

// Every third number, as text, joined with commas.
constexpr const char* kPipeline = R"(
join(map(filter(numbers, fun(x) { x % 3 == 0 }), fun(x) { to_string(x) }), ",").size()
)";

void BM_ScriptPipeline(benchmark::State& state)
{
    ScriptEngine engine(benchLimits());
    for (const char* name : { "map", "filter", "join" }) {
        if (!engine.hasFunction(name)) {
            state.SkipWithError("map, filter and join are not in this build");
            return;
        }
    }
    engine.evaluate(kPipelineSetup);
    for (auto _ : state)
        benchmark::DoNotOptimize(engine.evaluate(kPipeline));
    state.SetItemsProcessed(state.iterations() * kPipelineElements);
}

void BM_CppPipeline(benchmark::State& state)
{
    std::vector<int> numbers(kPipelineElements);
    for (int i = 0; i < kPipelineElements; ++i)
        numbers[static_cast<std::size_t>(i)] = i;
    for (auto _ : state) {
        std::vector<int> kept;
        std::copy_if(numbers.begin(), numbers.end(), std::back_inserter(kept), [](int x) { return x % 3 == 0; });
        std::vector<std::string> texts;
        texts.reserve(kept.size());
        for (const int x : kept)
            texts.push_back(std::to_string(x));
        std::string joined;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            if (i > 0)
                joined += ",";
            joined += texts[i];
        }
        benchmark::DoNotOptimize(joined.size());
    }
    state.SetItemsProcessed(state.iterations() * kPipelineElements);
}

// An administration script's shape: handlers of its controls and replies,
// each with a condition, a container, a call and an interpolated string.
std::string definitionsText()
{
    std::string text;
    for (int n = 0; n < 200; ++n) {
        const std::string i = std::to_string(n);
        text += "def clicked" + i + "(name) {\n"
                "    if (name == \"apply" + i + "\") {\n"
                "        RemoteExec(\"uci set option" + i + "=\" + to_string(" + i + " * 2), \"onReply\")\n"
                "    } else {\n"
                "        var values = [1, 2, " + i + "]\n"
                "        values.push_back(name.size())\n"
                "        Log(\"control ${name} has ${values.size()} values\")\n"
                "    }\n"
                "}\n";
    }
    return text;
}

void BM_ScriptDefinitions(benchmark::State& state)
{
    const std::string text = definitionsText();
    ScriptEngine engine(benchLimits());
    for (auto _ : state)
        benchmark::DoNotOptimize(engine.evaluate(text));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// The least any reading costs: one look at every byte.
void BM_CppPassOverScriptText(benchmark::State& state)
{
    const std::string text = definitionsText();
    for (auto _ : state) {
        benchmark::DoNotOptimize(text.data());
        benchmark::DoNotOptimize(std::count(text.begin(), text.end(), '\n'));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

} // namespace

BENCHMARK(BM_CppLoop)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Script, Loop, kLoopScript)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Script, LoopInline, kInlineLoop)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Script, LoopCallingFunction, kCallingLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScriptFunctionFromCpp);
BENCHMARK(BM_CppCallingCpp)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Script, LoopCallingCpp, kNativeLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CppPipeline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScriptPipeline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CppPassOverScriptText);
BENCHMARK(BM_ScriptDefinitions)->Unit(benchmark::kMillisecond);
