// Memory for a working set that is filled once and read once, such as a
// song held whole: taken from the system in regions it may back with huge
// pages, so that filling one costs a page fault per 2 MiB instead of one
// per 4 KiB.
#pragma once

#include <cstddef>

namespace platform {

inline constexpr std::size_t region_size = std::size_t{2} << 20;

// A region of region_size bytes, aligned to its size, its pages not yet
// touched; throws std::bad_alloc when the system has none to give.
void* map_region();
void unmap_region(void* region);

}  // namespace platform
