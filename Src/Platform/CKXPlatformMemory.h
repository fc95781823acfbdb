#pragma once
// What the library asks of the platform's memory allocator.

#include <cstddef>

class CKXPlatformMemory
{
public:
    // Hands the free memory the allocator keeps back to the system, after a backlog that was held in memory
    // has been drained; it can take a few milliseconds on a large heap, so callers use it rarely.
    static void ReturnFreeMemory();
    // Zeroed memory of size bytes (a power of two, a multiple of the page size) at an address that is a multiple
    // of size, straight from the system; null when it gives none. Freed by UnmapAligned only.
    static void* MapAligned(std::size_t size);
    static void UnmapAligned(void* memory, std::size_t size);
};
