#include "Events/CKXObjectPool.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#include <pthread.h>

#include "Events/CKXAttributeImp.h"
#include "Events/CKXStateImp.h"
#include "Events/CKXWaypointImp.h"
#include "Platform/CKXPlatformMemory.h"

namespace
{
// Blocks a thread hands to or takes from the stock at once.
constexpr std::uint32_t CHAIN_LENGTH = 256;
// Blocks are cut from slabs of this size, mapped from the system at an address that is a multiple of the size, so
// a block's slab is its address rounded down. Given back, a slab goes straight to the system: no allocator arena
// keeps its pages.
constexpr std::size_t SLAB_SIZE = std::size_t{64} * 1024;

// The start of each slab, before its first block: used only by a give-back, to count the slab's free blocks.
struct CKXSlabHeader
{
    std::uint32_t freeBlocks;
    bool released;
};
constexpr std::size_t SLAB_HEADER_SIZE = 64;
static_assert(sizeof(CKXSlabHeader) <= SLAB_HEADER_SIZE, "the header fits before the first block");

constexpr std::size_t BLOCK_SIZES[CKXObjectPool::KX_KIND_COUNT] = {
    sizeof(CKXWaypointImp), sizeof(CKXStateImp), sizeof(CKXAttributeImp), CKXObjectPool::LIST_BLOCK_SIZE, 32, 64, 128};

CKXSlabHeader& HeaderOf(void const* block)
{
    return *reinterpret_cast<CKXSlabHeader*>(reinterpret_cast<std::uintptr_t>(block) & ~(SLAB_SIZE - 1));
}

// The stock's lists of free blocks grow with a backlog to megabytes. From the allocator, such a list would sit in
// the arena of the thread that grew it, which keeps the pages of a freed top after a give-back, and its release
// would raise the allocator's threshold for mapping pages itself, so that later large blocks stay in arenas too.
// So the lists take their storage from the system directly.
template <typename T> struct CKXMappedAllocator
{
    using value_type = T;

    CKXMappedAllocator() = default;
    template <typename U> explicit CKXMappedAllocator(CKXMappedAllocator<U> const&) {}

    T* allocate(std::size_t count)
    {
        void* const memory = CKXPlatformMemory::Map(count * sizeof(T));
        if (memory == nullptr)
            throw std::bad_alloc();
        return static_cast<T*>(memory);
    }
    void deallocate(T* memory, std::size_t count) noexcept { CKXPlatformMemory::Unmap(memory, count * sizeof(T)); }

    bool operator==(CKXMappedAllocator const&) const { return true; }
    bool operator!=(CKXMappedAllocator const&) const { return false; }
};

template <typename T> using CKXMappedVector = std::vector<T, CKXMappedAllocator<T>>;

struct CKXThreadCache
{
    // Free blocks by address, the newest at the end: taking one reads the thread's own array, never the block,
    // which, last freed on another core, would cost a cache miss before the allocation could go on. At most two
    // chains, so a thread that frees what it made trades nothing.
    void* blocks[CKXObjectPool::KX_KIND_COUNT][2 * CHAIN_LENGTH];
    std::uint32_t counts[CKXObjectPool::KX_KIND_COUNT];
};

// Never destroyed: objects can be released during the process's exit, after any static of this file would be
// gone. Only the thread key goes with the library (see CKXKeyOwner). Built in the image's own storage, not on the
// heap, so that it goes when the image does.
class CKXPoolStock
{
public:
    static CKXPoolStock& Instance()
    {
        alignas(CKXPoolStock) static unsigned char storage[sizeof(CKXPoolStock)];
        static CKXPoolStock* const stock = new (storage) CKXPoolStock();
        return *stock;
    }

    // Fills blocks with up to count free blocks, cut from a new slab when the stock has none; returns how many.
    std::uint32_t Take(int kind, void** blocks, std::uint32_t count)
    {
        std::lock_guard<std::mutex> guard(m_kinds[kind].lock);
        CKXKind& stock = m_kinds[kind];
        std::uint32_t taken = 0;
        std::size_t const kept = stock.free.size();
        std::size_t const fromStock = std::min<std::size_t>(kept, count);
        std::copy(stock.free.end() - static_cast<std::ptrdiff_t>(fromStock), stock.free.end(), blocks);
        stock.free.resize(kept - fromStock);
        taken = static_cast<std::uint32_t>(fromStock);
        while (taken < count)
        {
            void* const block = cut(kind);
            if (block == nullptr)
                break;
            blocks[taken++] = block;
        }
        return taken;
    }

    // Keeps count free blocks. Only memory running out loses them, to a leak rather than a crash.
    void Give(int kind, void* const* blocks, std::uint32_t count) noexcept
    {
        std::lock_guard<std::mutex> guard(m_kinds[kind].lock);
        try
        {
            m_kinds[kind].free.insert(m_kinds[kind].free.end(), blocks, blocks + count);
        }
        catch (std::bad_alloc const&)
        {
        }
    }

    // Gives back every slab whose blocks are all in the stock, in time linear in the free blocks and the slabs:
    // each free block counts itself in its slab's header. The counting runs outside the kind's lock, so host
    // threads that need blocks meanwhile cut new ones rather than wait.
    void Trim()
    {
        std::lock_guard<std::mutex> trimming(m_trimLock);
        for (int kind = 0; kind < CKXObjectPool::KX_KIND_COUNT; ++kind)
        {
            CKXKind& stock = m_kinds[kind];
            CKXMappedVector<void*> free;
            CKXMappedVector<char*> slabs;
            char* current = nullptr;
            {
                std::lock_guard<std::mutex> guard(stock.lock);
                free.swap(stock.free);
                try
                {
                    slabs = stock.slabs;
                }
                catch (std::bad_alloc const&)
                {
                    free.swap(stock.free);
                    continue;
                }
                current = stock.current;
            }
            std::size_t const perSlab = (SLAB_SIZE - SLAB_HEADER_SIZE) / BLOCK_SIZES[kind];
            for (void* block : free)
                ++HeaderOf(block).freeBlocks;
            bool any = false;
            for (char* slab : slabs)
            {
                CKXSlabHeader& header = HeaderOf(slab);
                header.released = header.freeBlocks == perSlab && slab != current;
                header.freeBlocks = 0;
                any = any || header.released;
            }
            if (any)
                free.erase(
                    std::remove_if(free.begin(), free.end(), [](void* block) { return HeaderOf(block).released; }),
                    free.end());
            {
                std::lock_guard<std::mutex> guard(stock.lock);
                // Slabs cut since the copy above were never counted: their headers are still zero.
                if (any)
                    stock.slabs.erase(std::remove_if(stock.slabs.begin(), stock.slabs.end(),
                                                     [](char* slab) { return HeaderOf(slab).released; }),
                                      stock.slabs.end());
                try
                {
                    stock.free.insert(stock.free.end(), free.begin(), free.end());
                }
                catch (std::bad_alloc const&)
                {
                    // Kept in the larger of the two lists: the other leaks rather than the trim failing.
                    if (free.size() > stock.free.size())
                        free.swap(stock.free);
                }
                stock.free.shrink_to_fit();
                stock.slabs.shrink_to_fit();
            }
            for (char* slab : slabs)
            {
                if (HeaderOf(slab).released)
                    CKXPlatformMemory::Unmap(slab, SLAB_SIZE);
            }
        }
    }

    // Every thread's lists, so the unload can free those of host threads that go on without the library.
    void Adopt(CKXThreadCache* cache) noexcept
    {
        std::lock_guard<std::mutex> guard(m_cachesLock);
        try
        {
            m_caches.push_back(static_cast<void*>(cache));
        }
        catch (std::bad_alloc const&)
        {
        }
    }
    void Forget(CKXThreadCache* cache) noexcept
    {
        std::lock_guard<std::mutex> guard(m_cachesLock);
        m_caches.erase(std::remove(m_caches.begin(), m_caches.end(), static_cast<void*>(cache)), m_caches.end());
    }

    void FreeAll() noexcept
    {
        DeleteKey();
        for (CKXKind& stock : m_kinds)
        {
            std::lock_guard<std::mutex> guard(stock.lock);
            for (char* slab : stock.slabs)
                CKXPlatformMemory::Unmap(slab, SLAB_SIZE);
            CKXMappedVector<char*>().swap(stock.slabs);
            CKXMappedVector<void*>().swap(stock.free);
            stock.current = stock.next = stock.end = nullptr;
        }
        std::lock_guard<std::mutex> guard(m_cachesLock);
        for (void* cache : m_caches)
            delete static_cast<CKXThreadCache*>(cache);
        CKXMappedVector<void*>().swap(m_caches);
    }

    // Around a fork, so that the child never finds a lock held by a thread it does not have.
    void LockAll() noexcept
    {
        for (CKXKind& stock : m_kinds)
            stock.lock.lock();
        m_cachesLock.lock();
    }
    void UnlockAll() noexcept
    {
        m_cachesLock.unlock();
        for (CKXKind& stock : m_kinds)
            stock.lock.unlock();
    }

    bool HasKey() const { return m_bKey; }
    pthread_key_t Key() const { return m_key; }
    void DeleteKey()
    {
        if (m_bKey)
            ::pthread_key_delete(m_key);
        m_bKey = false;
    }

private:
    struct CKXKind
    {
        // Guards the members below.
        std::mutex lock;
        CKXMappedVector<void*> free;
        // Every slab of the kind; the newest, and the part of it not yet cut.
        CKXMappedVector<char*> slabs;
        char* current = nullptr;
        char* next = nullptr;
        char* end = nullptr;
    };

    CKXPoolStock() : m_key(), m_bKey(::pthread_key_create(&m_key, &CKXPoolStock::ThreadEnds) == 0) {}

    static void ThreadEnds(void* value);

    // A block cut from the newest slab, or from a new one; null when memory ran out. Under the kind's lock.
    void* cut(int kind)
    {
        CKXKind& stock = m_kinds[kind];
        std::size_t const size = BLOCK_SIZES[kind];
        if (stock.next == nullptr || static_cast<std::size_t>(stock.end - stock.next) < size)
        {
            try
            {
                stock.slabs.reserve(stock.slabs.size() + 1);
            }
            catch (std::bad_alloc const&)
            {
                return nullptr;
            }
            auto* const slab = static_cast<char*>(CKXPlatformMemory::MapAligned(SLAB_SIZE));
            if (slab == nullptr)
                return nullptr;
            stock.slabs.push_back(slab);
            stock.current = slab;
            stock.next = slab + SLAB_HEADER_SIZE;
            stock.end = slab + SLAB_SIZE;
        }
        void* const block = stock.next;
        stock.next += size;
        return block;
    }

    CKXKind m_kinds[CKXObjectPool::KX_KIND_COUNT];
    // One give-back at a time: the slab headers are its counters.
    std::mutex m_trimLock;
    // Guards m_caches.
    std::mutex m_cachesLock;
    CKXMappedVector<void*> m_caches;
    pthread_key_t m_key;
    bool m_bKey;
};

// A thread that ends must not run code of a library that was unloaded: the key, whose destructor hands the
// thread's blocks to the stock, goes when the library does.
class CKXKeyOwner
{
public:
    CKXKeyOwner()
    {
        // The platform drops the handlers when the image is unloaded.
        ::pthread_atfork([] { CKXPoolStock::Instance().LockAll(); }, [] { CKXPoolStock::Instance().UnlockAll(); },
                         [] { CKXPoolStock::Instance().UnlockAll(); });
    }
    ~CKXKeyOwner() { CKXPoolStock::Instance().DeleteKey(); }
    CKXKeyOwner(CKXKeyOwner const&) = delete;
    CKXKeyOwner& operator=(CKXKeyOwner const&) = delete;
};

CKXKeyOwner const s_keyOwner;

thread_local CKXThreadCache* t_cache = nullptr;

// Moves the thread's oldest CHAIN_LENGTH blocks into the stock.
void GiveChain(CKXThreadCache& cache, int kind)
{
    void** const blocks = cache.blocks[kind];
    CKXPoolStock::Instance().Give(kind, blocks, CHAIN_LENGTH);
    cache.counts[kind] -= CHAIN_LENGTH;
    std::copy(blocks + CHAIN_LENGTH, blocks + CHAIN_LENGTH + cache.counts[kind], blocks);
}

void CKXPoolStock::ThreadEnds(void* value)
{
    auto* cache = static_cast<CKXThreadCache*>(value);
    for (int kind = 0; kind < CKXObjectPool::KX_KIND_COUNT; ++kind)
        Instance().Give(kind, cache->blocks[kind], cache->counts[kind]);
    Instance().Forget(cache);
    if (t_cache == cache)
        t_cache = nullptr;
    delete cache;
}

// The calling thread's lists, made at its first use; null when there can be none (the library is going, or
// memory ran out), upon which the thread trades single blocks with the stock.
CKXThreadCache* ThreadCache()
{
    if (t_cache != nullptr)
        return t_cache;
    CKXPoolStock& stock = CKXPoolStock::Instance();
    if (!stock.HasKey())
        return nullptr;
    auto* cache = new (std::nothrow) CKXThreadCache{};
    if (cache == nullptr)
        return nullptr;
    if (::pthread_setspecific(stock.Key(), cache) != 0)
    {
        delete cache;
        return nullptr;
    }
    stock.Adopt(cache);
    t_cache = cache;
    return cache;
}

// A free block was last written on the core that released it, mostly the worker's: fetched only when the object
// is built, each of its cache lines would stall the host thread. So the blocks a few allocations ahead are on
// their way already, each line of them.
constexpr std::uint32_t PREFETCH_DISTANCE = 8;
constexpr std::size_t CACHE_LINE = 64;

void Prefetch(void const* block, std::size_t size)
{
    auto const* first = static_cast<char const*>(block);
    for (char const* line = first; line < first + size; line += CACHE_LINE)
        __builtin_prefetch(line, 1);
    // The block may end on a line of its own.
    __builtin_prefetch(first + size - 1, 1);
}

// The address sanitizer must see every block freed and reused, so its builds leave the pool out.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool POOLED = false;
#else
constexpr bool POOLED = true;
#endif
} // namespace

void* CKXObjectPool::Allocate(EKXKind kind, std::size_t size)
{
    if (!POOLED || size != BLOCK_SIZES[kind])
        return ::operator new(size);
    CKXThreadCache* const cache = ThreadCache();
    if (cache == nullptr)
    {
        void* block = nullptr;
        if (CKXPoolStock::Instance().Take(kind, &block, 1) == 0)
            throw std::bad_alloc();
        return block;
    }
    std::uint32_t& count = cache->counts[kind];
    void** const blocks = cache->blocks[kind];
    if (count == 0)
    {
        count = CKXPoolStock::Instance().Take(kind, blocks, CHAIN_LENGTH);
        if (count == 0)
            throw std::bad_alloc();
        for (std::uint32_t ahead = 1; ahead < PREFETCH_DISTANCE && ahead < count; ++ahead)
            Prefetch(blocks[count - ahead], size);
    }
    void* const block = blocks[--count];
    if (count >= PREFETCH_DISTANCE)
        Prefetch(blocks[count - PREFETCH_DISTANCE], size);
    return block;
}

void CKXObjectPool::Release(EKXKind kind, void* block, std::size_t size) noexcept
{
    if (block == nullptr)
        return;
    if (!POOLED || size != BLOCK_SIZES[kind])
    {
        ::operator delete(block);
        return;
    }
    CKXThreadCache* const cache = ThreadCache();
    if (cache == nullptr)
    {
        CKXPoolStock::Instance().Give(kind, &block, 1);
        return;
    }
    if (cache->counts[kind] == 2 * CHAIN_LENGTH)
        GiveChain(*cache, kind);
    cache->blocks[kind][cache->counts[kind]++] = block;
}

std::size_t CKXObjectPool::BlockSize(EKXKind kind)
{
    return BLOCK_SIZES[kind];
}

void CKXObjectPool::ReturnFreeSlabs()
{
    if (!POOLED)
        return;
    // The caller released the backlog last, so its own lists hold blocks of slabs that are otherwise free.
    if (CKXThreadCache* cache = t_cache)
    {
        for (int kind = 0; kind < KX_KIND_COUNT; ++kind)
        {
            CKXPoolStock::Instance().Give(kind, cache->blocks[kind], cache->counts[kind]);
            cache->counts[kind] = 0;
        }
    }
    CKXPoolStock::Instance().Trim();
}

void CKXObjectPool::FreeAll() noexcept
{
    t_cache = nullptr;
    CKXPoolStock::Instance().FreeAll();
}
