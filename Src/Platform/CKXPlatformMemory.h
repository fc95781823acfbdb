#pragma once
// What the library asks of the platform's memory allocator.

#include <cstddef>

class CKXPlatformMemory
{
public:
    // Hands the free memory the allocator keeps back to the system, after a backlog that was held in memory
    // has been drained; it can take a few milliseconds on a large heap, so callers use it rarely.
    static void ReturnFreeMemory();
    // Zeroed pages of at least size bytes straight from the system, bypassing the allocator (whose arenas keep
    // what they once held); null when the system gives none. Freed by Unmap with the same size.
    static void* Map(std::size_t size);
    // The same, size a power of two and a multiple of the page size, at an address that is a multiple of size.
    static void* MapAligned(std::size_t size);
    static void Unmap(void* memory, std::size_t size);
};
