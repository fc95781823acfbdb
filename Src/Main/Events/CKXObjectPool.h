#pragma once
// Recycles the blocks of waypoints, states, attributes and their child lists between the host threads that make
// them and the transcript worker that releases them.

#include <cstddef>

// Host threads allocate event-model objects and the worker frees them: with the C library's allocator alone,
// every object crosses threads and pays for the arena's lock and its consolidation, and each block carries the
// allocator's header and rounding. Here blocks of exactly the object's size are cut from slabs mapped from the
// system; each thread keeps an array of up to two chains of free blocks per kind and trades whole chains with a
// process-wide stock under one lock per chain. A drained backlog gives its memory back through ReturnFreeSlabs,
// straight to the system, whichever thread's allocator arena would otherwise have kept it. Only blocks of the
// class's own size are pooled; a subclass's object takes the allocator's path, as does a list longer than a list
// block.
class CKXObjectPool
{
public:
    enum EKXKind : int
    {
        KX_WAYPOINTS,
        KX_STATES,
        KX_ATTRIBUTES,
        // Child lists too long to stay inside their parent, while they fit a block of LIST_BLOCK_SIZE bytes.
        KX_LISTS,
        // Attribute values of a byte a character, by length.
        KX_SHORT_TEXTS,
        KX_TEXTS,
        KX_LONG_TEXTS,
        KX_KIND_COUNT
    };

    static constexpr std::size_t LIST_BLOCK_SIZE = 64;
    static constexpr EKXKind TEXT_KINDS[] = {KX_SHORT_TEXTS, KX_TEXTS, KX_LONG_TEXTS};

    // The size of every block of kind.
    static std::size_t BlockSize(EKXKind kind);

    // Throws std::bad_alloc as operator new does.
    static void* Allocate(EKXKind kind, std::size_t size);
    static void Release(EKXKind kind, void* block, std::size_t size) noexcept;
    // Gives the allocator back every slab whose blocks are all free in the stock: for the worker, after it
    // released a drained backlog.
    static void ReturnFreeSlabs();
    // Gives the system every slab and every thread's lists: for the unload, once no thread of the library runs, as
    // no object can outlive the code that made it.
    static void FreeAll() noexcept;
};
