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
// input. Time: the fuzzer runs with -timeout (and -rss_limit_mb) of a few
// seconds, against steps that end any input in milliseconds.

#include <atomic>
#include <cstddef> // for std::size_t
#include <cstdint>
#include <cstdio> // for std::fprintf
#include <cstdlib> // for std::abort
#include <stdexcept>
#include <string>
#include <string_view>

#include "ScriptEngine.h"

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

void run(std::string_view text, const ScriptLimits& limits)
{
    Objects objects;
    ScriptEngine engine(limits);
    registerEntries(engine, objects);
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
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool watching = installHooks();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ScriptLimits limits = smallLimits();
    const HeapWatch watch;
    run(text, limits);
    // The input's own text is the caller's; its tokens and tree are
    // counted by the engine.
    if (watching && watch.grown() > limits.maxLiveBytes + kHeapAllowance + 16 * size) {
        std::fprintf(stderr, "the heap grew by %zu bytes during one input, past the budget of %zu\n",
            watch.grown(), limits.maxLiveBytes);
        std::abort();
    }
    return 0;
}
