#include "WipingMemoryResource.h"

#include <mbedtls/platform_util.h>

WipingMemoryResource::WipingMemoryResource(std::pmr::memory_resource* upstream)
    : upstream_(upstream)
{
}

WipingMemoryResource* WipingMemoryResource::standard()
{
    // Never destroyed: a secret freed during the program's exit still
    // finds it.
    static auto* resource = new WipingMemoryResource();
    return resource;
}

void* WipingMemoryResource::do_allocate(std::size_t bytes, std::size_t alignment)
{
    return upstream_->allocate(bytes, alignment);
}

void WipingMemoryResource::do_deallocate(void* block, std::size_t bytes, std::size_t alignment)
{
    mbedtls_platform_zeroize(block, bytes);
    upstream_->deallocate(block, bytes, alignment);
}

bool WipingMemoryResource::do_is_equal(const std::pmr::memory_resource& other) const noexcept
{
    // Blocks of one go back to its upstream: only the same resource frees
    // them, and wipes them on the way.
    return this == &other;
}
