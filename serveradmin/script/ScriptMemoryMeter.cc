#include "ScriptMemoryMeter.h"

ScriptMemoryMeter* ScriptMemoryMeter::exchangeCurrent(ScriptMemoryMeter* meter)
{
    ScriptMemoryMeter* const previous = current_;
    current_ = meter;
    return previous;
}

// Under the sanitizers the engine counts through the hooks their allocator
// calls on every block (the same counting, by the block's size), unless
// the program has the counting operator new of its own
// (ScriptCountingAllocator.cc), which counts and refuses. The hooks cannot
// refuse: a count past the limit is only noted, and the engine ends the
// script at its next step.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define QV_COUNT_THROUGH_SANITIZER_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define QV_COUNT_THROUGH_SANITIZER_HOOKS 1
#endif
#endif

#if defined(QV_COUNT_THROUGH_SANITIZER_HOOKS)

#include <sanitizer/allocator_interface.h>

extern "C" [[gnu::weak]] const char qv_script_counting_allocator;

namespace {

// Read once the program runs: the weak symbol is resolved by then.
bool countedElsewhere()
{
    return &qv_script_counting_allocator != nullptr;
}

void onAllocate(const volatile void*, std::size_t size)
{
    if (ScriptMemoryMeter* meter = ScriptMemoryMeter::current()) {
        meter->charge(size);
        static_cast<void>(meter->admits(0));
    }
}

void onFree(const volatile void* block)
{
    if (ScriptMemoryMeter* meter = ScriptMemoryMeter::current())
        meter->credit(__sanitizer_get_allocated_size(const_cast<const void*>(block)));
}

[[maybe_unused]] const int kHooksInstalled
    = countedElsewhere() ? 0 : __sanitizer_install_malloc_and_free_hooks(onAllocate, onFree);

} // namespace

#endif
