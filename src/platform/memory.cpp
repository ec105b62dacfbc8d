#include "platform/memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace platform {

void* map_region() {
    // Twice the size, so that an aligned region lies inside; the rest goes
    // back at once.
    const std::size_t mapped = 2 * region_size;
    void* const p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        throw std::bad_alloc();
    }
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t start = (at + region_size - 1) & ~(std::uintptr_t{region_size} - 1);
    if (start != at) {
        ::munmap(p, start - at);
    }
    const std::uintptr_t end = start + region_size;
    if (end != at + mapped) {
        ::munmap(reinterpret_cast<void*>(end), at + mapped - end);
    }
    void* const region = reinterpret_cast<void*>(start);
#ifdef MADV_HUGEPAGE
    // Only advice: where huge pages are off, the region has small ones.
    ::madvise(region, region_size, MADV_HUGEPAGE);
#endif
    return region;
}

void unmap_region(void* region) { ::munmap(region, region_size); }

}  // namespace platform
