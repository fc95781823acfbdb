#pragma once
// What the library asks of the platform's memory allocator.

class CKXPlatformMemory
{
public:
    // Hands the free memory the allocator keeps back to the system, after a backlog that was held in memory
    // has been drained; it can take a few milliseconds on a large heap, so callers use it rarely.
    static void ReturnFreeMemory();
};
