#include "ScriptMemoryMeter.h"

#include <algorithm> // for std::max
#include <cstdlib> // for std::malloc, std::free, posix_memalign
#include <malloc.h> // for malloc_usable_size
#include <new>

// The sanitizers bring operator new and delete of their own: ThreadSanitizer's
// are linked whole into every program, so they cannot be replaced, and
// AddressSanitizer's check that each block goes back the way it came (new
// to delete, new[] to delete[], malloc to free), a check replacing them
// would switch off for every program that links the engine. Under either
// the engine counts through the hooks their allocator calls on every block
// instead (the same counting, by the block's size).
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define QV_COUNT_THROUGH_SANITIZER_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define QV_COUNT_THROUGH_SANITIZER_HOOKS 1
#endif
#endif

#if defined(QV_COUNT_THROUGH_SANITIZER_HOOKS)
#include <sanitizer/allocator_interface.h>
#endif

// The program's operator new and delete, replaced here so that an engine
// sees every block made while its meter is current. They live beside the
// meter: a program that links the engine uses the meter, which brings
// this object, and with it these, into the program. Where no meter is
// current (all of the program outside the engine) each costs one
// thread-local load and a branch beside the allocator's own work.
//
// No limit is enforced here: operator new may be called where an
// exception ends the program (a noexcept destructor, the standard
// library's own bookkeeping). The engine compares the count with its
// budget at its step charges, where its errors are thrown anyway.

namespace {

constinit thread_local ScriptMemoryMeter* tCurrent = nullptr;

#if defined(QV_COUNT_THROUGH_SANITIZER_HOOKS)

void onAllocate(const volatile void*, std::size_t size)
{
    if (ScriptMemoryMeter* meter = tCurrent)
        meter->charge(size);
}

void onFree(const volatile void* block)
{
    if (ScriptMemoryMeter* meter = tCurrent)
        meter->credit(__sanitizer_get_allocated_size(const_cast<const void*>(block)));
}

[[maybe_unused]] const int kHooksInstalled = __sanitizer_install_malloc_and_free_hooks(onAllocate, onFree);

#else

void* counted(void* block)
{
    if (ScriptMemoryMeter* meter = tCurrent)
        meter->charge(malloc_usable_size(block));
    return block;
}

void release(void* block) noexcept
{
    if (block == nullptr)
        return;
    if (ScriptMemoryMeter* meter = tCurrent)
        meter->credit(malloc_usable_size(block));
    std::free(block);
}

// What operator new must do when the allocator has nothing: call the
// new-handler until it gives up, then throw.
void* allocate(std::size_t size)
{
    if (size == 0)
        size = 1;
    for (;;) {
        if (void* block = std::malloc(size))
            return counted(block);
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr)
            throw std::bad_alloc();
        handler();
    }
}

void* allocateAligned(std::size_t size, std::align_val_t alignment)
{
    const auto align = std::max(static_cast<std::size_t>(alignment), sizeof(void*));
    if (size == 0)
        size = 1;
    for (;;) {
        void* block = nullptr;
        if (posix_memalign(&block, align, size) == 0)
            return counted(block);
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr)
            throw std::bad_alloc();
        handler();
    }
}

#endif

} // namespace

ScriptMemoryMeter* ScriptMemoryMeter::current()
{
    return tCurrent;
}

ScriptMemoryMeter* ScriptMemoryMeter::exchangeCurrent(ScriptMemoryMeter* meter)
{
    ScriptMemoryMeter* const previous = tCurrent;
    tCurrent = meter;
    return previous;
}

#if !defined(QV_COUNT_THROUGH_SANITIZER_HOOKS)

void* operator new(std::size_t size)
{
    return allocate(size);
}

void* operator new[](std::size_t size)
{
    return allocate(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* operator new(std::size_t size, std::align_val_t alignment)
{
    return allocateAligned(size, alignment);
}

void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return allocateAligned(size, alignment);
}

void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    try {
        return allocateAligned(size, alignment);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    try {
        return allocateAligned(size, alignment);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void operator delete(void* block) noexcept
{
    release(block);
}

void operator delete[](void* block) noexcept
{
    release(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    release(block);
}

void operator delete[](void* block, std::size_t) noexcept
{
    release(block);
}

void operator delete(void* block, const std::nothrow_t&) noexcept
{
    release(block);
}

void operator delete[](void* block, const std::nothrow_t&) noexcept
{
    release(block);
}

void operator delete(void* block, std::align_val_t) noexcept
{
    release(block);
}

void operator delete[](void* block, std::align_val_t) noexcept
{
    release(block);
}

void operator delete(void* block, std::size_t, std::align_val_t) noexcept
{
    release(block);
}

void operator delete[](void* block, std::size_t, std::align_val_t) noexcept
{
    release(block);
}

void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept
{
    release(block);
}

void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept
{
    release(block);
}

#endif
