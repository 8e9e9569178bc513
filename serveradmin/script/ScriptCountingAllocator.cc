// The program's operator new and delete, replaced so that an engine sees
// every block made while its meter is current, and can refuse the ones
// past its limit. Part of the engine's library in a build without the
// sanitizers, so every program that links the engine has them; where no
// meter is current (all of the program outside the engine) each costs one
// thread-local load and a branch beside the allocator's own work.
//
// The sanitizers bring operator new and delete of their own, which count
// through their allocator's hooks instead (ScriptMemoryMeter.cc) and cannot
// refuse. ThreadSanitizer's are linked whole into every program; under
// AddressSanitizer these replace its own only in the engine's tests and
// fuzz target, which must see refusals anywhere: the rest of the program
// keeps its check that each block goes back the way it came.

#include <algorithm> // for std::max
#include <cstdlib> // for std::malloc, std::free, posix_memalign
#include <malloc.h> // for malloc_usable_size
#include <new>

#include "ScriptMemoryMeter.h"

// Tells the meter's sanitizer hooks, where they are installed, that the
// blocks are counted here.
extern "C" {
extern const char qv_script_counting_allocator = 1;
}

namespace {

void* counted(void* block)
{
    if (ScriptMemoryMeter* meter = ScriptMemoryMeter::current())
        meter->charge(malloc_usable_size(block));
    return block;
}

// Whether the meter current here (if any) lets a block of this size be
// made; a refusal ends that operator new at once, whatever the
// new-handler would do, since the memory is there and only the script's
// share of it is spent.
bool admitted(std::size_t size)
{
    ScriptMemoryMeter* meter = ScriptMemoryMeter::current();
    return meter == nullptr || (meter->admits(size) && !meter->refusesThisBlock());
}

void release(void* block) noexcept
{
    if (block == nullptr)
        return;
    if (ScriptMemoryMeter* meter = ScriptMemoryMeter::current())
        meter->credit(malloc_usable_size(block));
    std::free(block);
}

// What operator new must do when the allocator has nothing: call the
// new-handler until it gives up, then throw.
void* allocate(std::size_t size)
{
    if (size == 0)
        size = 1;
    if (!admitted(size))
        throw std::bad_alloc();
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
    if (!admitted(size))
        throw std::bad_alloc();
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

} // namespace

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
