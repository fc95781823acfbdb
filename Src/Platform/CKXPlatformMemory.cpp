#include "Platform/CKXPlatformMemory.h"

#include <cstdint>

#include <malloc.h>
#include <sys/mman.h>

void CKXPlatformMemory::ReturnFreeMemory()
{
    ::malloc_trim(0);
}

void* CKXPlatformMemory::Map(std::size_t size)
{
    void* const mapped =
        ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return mapped == MAP_FAILED ? nullptr : mapped;
}

void* CKXPlatformMemory::MapAligned(std::size_t size)
{
    // Twice the size, so that an aligned range lies inside; the rest goes back at once.
    void* const mapped = Map(2 * size);
    if (mapped == nullptr)
        return nullptr;
    auto const start = reinterpret_cast<std::uintptr_t>(mapped);
    std::uintptr_t const aligned = (start + size - 1) & ~(size - 1);
    if (aligned > start)
        ::munmap(mapped, aligned - start);
    if (std::uintptr_t const after = start + 2 * size - (aligned + size); after > 0)
        ::munmap(reinterpret_cast<void*>(aligned + size), after);
    return reinterpret_cast<void*>(aligned);
}

void CKXPlatformMemory::Unmap(void* memory, std::size_t size)
{
    ::munmap(memory, size);
}
