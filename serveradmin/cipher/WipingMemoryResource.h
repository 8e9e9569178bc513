#pragma once

#include <cstddef>
#include <memory_resource>

// Memory for secrets: every block is overwritten with zero bytes before it
// goes back to the resource it came from, so a password that a string held
// does not stay behind in freed memory. The wiping cannot be optimised
// away (Mbed TLS's zeroize).
class WipingMemoryResource : public std::pmr::memory_resource {
public:
    explicit WipingMemoryResource(std::pmr::memory_resource* upstream = std::pmr::new_delete_resource());

    WipingMemoryResource(const WipingMemoryResource&) = delete;
    WipingMemoryResource& operator=(const WipingMemoryResource&) = delete;
    WipingMemoryResource(WipingMemoryResource&&) = delete;
    WipingMemoryResource& operator=(WipingMemoryResource&&) = delete;

    // The program's, over new and delete; it lives as long as the process.
    [[nodiscard]] static WipingMemoryResource* standard();

private:
    void* do_allocate(std::size_t bytes, std::size_t alignment) override;
    void do_deallocate(void* block, std::size_t bytes, std::size_t alignment) override;
    [[nodiscard]] bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override;

    std::pmr::memory_resource* const upstream_;
};
