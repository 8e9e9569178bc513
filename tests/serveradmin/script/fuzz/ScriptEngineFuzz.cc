// Fuzz target: the script engine's lexer, parser and evaluator over any
// text a server might send as an administration script. The input is the
// script. Limits are small, so that each input ends in milliseconds; a
// script error is a normal outcome, while any other exception, a crash or
// a sanitizer report is a finding. A few C++ functions and a small class
// family with two bases are registered, as the controller registers its
// entries. After the evaluation, functions named "f" are called from C++
// as the controller calls its callbacks.
//
// Two oracles make an escape from the limits a finding, not only a
// crash. Memory: under the sanitizers every allocation passes through
// hooks that keep the heap's peak during one input; the engine's data
// budget is small, and a peak past it by more than the allowance below
// aborts, so memory the budget does not see is found at the size of one
// input. Time: every step the engine charges stands for a bounded amount
// of work, so the processor time of one input may be no more than a fixed
// allowance and a bound per step charged; an input past it does work no
// step pays for, and aborts (the fuzzer's -timeout of a few seconds stays
// as a backstop).
//
// Half of the inputs (by a hash of the text) also have one allocation
// refused, the n-th block the engine makes, n from the same hash: wherever
// it falls, the run must end in a script error, and the engine must run a
// script afterwards, with no leak and no report.

#include <atomic>
#include <chrono>
#include <cstddef> // for std::size_t
#include <cstdint>
#include <cstdio> // for std::fprintf
#include <cstdlib> // for std::abort
#include <stdexcept>
#include <string>
#include <string_view>

#include <time.h> // for clock_gettime

#include "ScriptEngine.h"
#include "ScriptInterpreter.h"

namespace {

struct Node {
    virtual ~Node() = default;
    std::string name = "node";
    int size = 0;
};

struct Tagged {
    virtual ~Tagged() = default;
    std::string tag = "tag";
};

struct Leaf : Tagged, Node { };

// A value type the script owns copies of.
struct Word {
    std::string text;
};

struct Objects {
    Node root;
    Leaf leaf;
};

void registerEntries(ScriptEngine& engine, Objects& objects)
{
    engine.registerType<Node>("Node");
    engine.registerType<Tagged>("Tagged");
    engine.registerType<Leaf>("Leaf");
    engine.registerType<Word>("Word");
    engine.registerBase<Node, Leaf>();
    engine.registerBase<Tagged, Leaf>();
    engine.registerFunction("root", [&objects]() -> Node& { return objects.root; });
    engine.registerFunction("leaf", [&objects]() { return &objects.leaf; });
    engine.registerFunction("none", []() -> Node* { return nullptr; });
    engine.registerFunction("name", [](const Node& node) { return node.name; });
    engine.registerFunction("tag", [](const Tagged& tagged) { return tagged.tag; });
    engine.registerFunction(
        "nameOrNull", [](const Node* node) { return node ? node->name : std::string("null"); });
    engine.registerFunction("grow", [](Node& node, int by) { node.size += by; });
    engine.registerFunction("word", [](const std::string& text) { return Word { text }; });
    engine.registerFunction("spell", [](Word word) { return word.text; });
    engine.registerFunction("pick", [](int) { return 1; });
    engine.registerFunction("pick", [](unsigned long long) { return 2; });
    engine.registerFunction("pick", [](bool) { return 3; });
    engine.registerFunction(
        "at", [](const std::string& text, std::size_t index) { return std::string(1, text.at(index)); });
    engine.registerFunction("fail", [](const std::string& text) -> int { throw std::out_of_range(text); });
}

ScriptLimits smallLimits()
{
    ScriptLimits limits;
    limits.maxCallDepth = 16;
    limits.maxNesting = 24;
    limits.maxSteps = 20'000;
    limits.maxStringBytes = 4096;
    limits.maxContainerElements = 256;
    limits.maxLiveBytes = std::size_t { 1 } << 20;
    return limits;
}

// What the heap may hold beyond the data budget during one input. The
// engine counts every block it allocates and checks the count at each
// step, so one step may pass the budget by what it allocates before the
// next check (a string's growth, at most twice the string limit here,
// and a few small blocks); the rest is the sanitizer allocator's own
// overhead on small blocks and the errors' texts. An input that grows
// the heap past this has memory the count does not see.
constexpr std::size_t kHeapAllowance = std::size_t { 512 } << 10;

// What one charged step may cost under the sanitizers at most: a step is
// a statement, a call, an element or 16 bytes copied, compared or
// written, each well under a microsecond even instrumented; the bound
// leaves room for a loaded machine. The fixed part pays for the engine's
// creation and teardown and the first touch of a new input's memory.
constexpr auto kTimePerStep = std::chrono::microseconds { 25 };
constexpr auto kTimePerInput = std::chrono::milliseconds { 100 };

std::chrono::nanoseconds threadTime()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds { now.tv_sec } + std::chrono::nanoseconds { now.tv_nsec };
}

// The heap as the sanitizer's allocator sees it, while an input runs.
std::atomic<std::size_t> heapNow { 0 };
std::atomic<std::size_t> heapPeak { 0 };

} // namespace

extern "C" {
// Present under the sanitizers only; without them the memory oracle is off.
int __sanitizer_install_malloc_and_free_hooks(
    void (*mallocHook)(const volatile void*, std::size_t), void (*freeHook)(const volatile void*))
    __attribute__((weak));
std::size_t __sanitizer_get_allocated_size(const volatile void* pointer) __attribute__((weak));
}

namespace {

void onMalloc(const volatile void*, std::size_t size)
{
    const std::size_t now = heapNow.fetch_add(size, std::memory_order_relaxed) + size;
    std::size_t peak = heapPeak.load(std::memory_order_relaxed);
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) { }
}

void onFree(const volatile void* pointer)
{
    if (pointer)
        heapNow.fetch_sub(__sanitizer_get_allocated_size(pointer), std::memory_order_relaxed);
}

bool installHooks()
{
    return __sanitizer_install_malloc_and_free_hooks && __sanitizer_get_allocated_size
        && __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
}

// The peak of one input over the heap it started with.
class HeapWatch {
public:
    HeapWatch()
        : start_(heapNow.load(std::memory_order_relaxed))
    {
        heapPeak.store(start_, std::memory_order_relaxed);
    }
    std::size_t grown() const
    {
        const std::size_t peak = heapPeak.load(std::memory_order_relaxed);
        return peak > start_ ? peak - start_ : 0;
    }

private:
    std::size_t start_;
};

// Which block of the input's run is refused: 0 for none.
std::uint64_t refusedBlock(std::string_view text)
{
    std::uint64_t hash = 14695981039346656037ULL; // FNV-1a
    for (const char c : text)
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    return (hash & 1) != 0 ? 1 + (hash >> 1) % 2048 : 0;
}

// The steps the input's runs charged, over all of them.
std::uint64_t run(std::string_view text, const ScriptLimits& limits)
{
    Objects objects;
    ScriptEngine engine(limits);
    registerEntries(engine, objects);
    engine.interpreter().meter()->refuseBlock(refusedBlock(text));
    try {
        engine.evaluate(text);
    } catch (const ScriptError&) {
    }
    if (engine.hasFunction("f")) {
        const ScriptFunctionHandle f = engine.function("f");
        try {
            f(std::string("text"));
        } catch (const ScriptError&) {
        }
        try {
            f(std::string("text"), true);
        } catch (const ScriptError&) {
        }
    }
    // Whatever a refusal cut short, the engine is whole.
    engine.interpreter().meter()->refuseBlock(0);
    try {
        engine.evaluate("var afterTheInput = [1, \"two\"]\nafterTheInput.size()");
    } catch (const ScriptError&) {
    }
    return engine.interpreter().stepsCharged();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool watching = installHooks();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ScriptLimits limits = smallLimits();
    const HeapWatch watch;
    const auto started = threadTime();
    const std::uint64_t steps = run(text, limits);
    const auto took = threadTime() - started;
    if (took > kTimePerInput + kTimePerStep * static_cast<long long>(steps)) {
        std::fprintf(stderr, "one input took %lld microseconds for %llu steps charged\n",
            static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(took).count()),
            static_cast<unsigned long long>(steps));
        std::abort();
    }
    // The input's own text is the caller's; its tokens and tree are
    // counted by the engine.
    if (watching && watch.grown() > limits.maxLiveBytes + kHeapAllowance + 16 * size) {
        std::fprintf(stderr, "the heap grew by %zu bytes during one input, past the budget of %zu\n",
            watch.grown(), limits.maxLiveBytes);
        std::abort();
    }
    return 0;
}
