#include "Api/CKXObjectPool.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#include <pthread.h>

#include "Api/CKXAttributeImp.h"
#include "Api/CKXStateImp.h"
#include "Api/CKXWaypointImp.h"

namespace
{
// Blocks a thread hands to or takes from the stock at once.
constexpr std::uint32_t CHAIN_LENGTH = 64;
// Chains the stock keeps per kind: enough for a busy host between two passes of the worker.
constexpr std::size_t MAX_STOCK_CHAINS = 32;

constexpr std::size_t BLOCK_SIZES[CKXObjectPool::KX_KIND_COUNT] = {
    sizeof(CKXWaypointImp), sizeof(CKXStateImp), sizeof(CKXAttributeImp), CKXObjectPool::LIST_BLOCK_SIZE};

// A chain: CHAIN_LENGTH free blocks as an array of their addresses. Threads keep their free blocks the same way,
// so that taking one reads the thread's own array, never the block: a block last freed on another core would
// otherwise cost a cache miss on the link inside it before the allocation could go on.
struct CKXChain
{
    void* blocks[CHAIN_LENGTH];
};

struct CKXThreadCache
{
    // The newest block is at the end; at most two chains, so a thread that frees what it made trades nothing.
    void* blocks[CKXObjectPool::KX_KIND_COUNT][2 * CHAIN_LENGTH];
    std::uint32_t counts[CKXObjectPool::KX_KIND_COUNT];
};

void FreeBlocks(void* const* blocks, std::uint32_t count)
{
    for (std::uint32_t i = 0; i < count; ++i)
        ::operator delete(blocks[i]);
}

// Never destroyed: objects can be released during the process's exit, after any static of this file would be
// gone. Only the thread key goes with the library (see CKXKeyOwner).
class CKXPoolStock
{
public:
    static CKXPoolStock& Instance()
    {
        static CKXPoolStock* const stock = new CKXPoolStock();
        return *stock;
    }

    // Fills blocks with a chain's worth; false, with nothing taken, when the stock is empty.
    bool Take(int kind, void** blocks)
    {
        // While the worker lags behind, the stock stays empty and every allocation would ask: the count spares
        // them the lock.
        if (m_nChains[kind].load(std::memory_order_relaxed) == 0)
            return false;
        CKXChain* chain = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_locks[kind]);
            std::vector<CKXChain*>& chains = m_chains[kind];
            if (chains.empty())
                return false;
            chain = chains.back();
            chains.pop_back();
            m_nChains[kind].store(chains.size(), std::memory_order_relaxed);
            std::copy(chain->blocks, chain->blocks + CHAIN_LENGTH, blocks);
            if (m_spare[kind].size() < MAX_STOCK_CHAINS)
            {
                m_spare[kind].push_back(chain);
                chain = nullptr;
            }
        }
        delete chain;
        return true;
    }

    // Keeps a chain's worth of blocks, or frees them when the stock is full.
    void Give(int kind, void* const* blocks)
    {
        {
            std::lock_guard<std::mutex> guard(m_locks[kind]);
            std::vector<CKXChain*>& chains = m_chains[kind];
            if (chains.size() < MAX_STOCK_CHAINS)
            {
                CKXChain* chain = nullptr;
                if (!m_spare[kind].empty())
                {
                    chain = m_spare[kind].back();
                    m_spare[kind].pop_back();
                }
                else
                    chain = new (std::nothrow) CKXChain;
                if (chain != nullptr)
                {
                    std::copy(blocks, blocks + CHAIN_LENGTH, chain->blocks);
                    chains.push_back(chain);
                    m_nChains[kind].store(chains.size(), std::memory_order_relaxed);
                    return;
                }
            }
        }
        FreeBlocks(blocks, CHAIN_LENGTH);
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
    CKXPoolStock() : m_key(), m_bKey(::pthread_key_create(&m_key, &CKXPoolStock::ThreadEnds) == 0)
    {
        for (int kind = 0; kind < CKXObjectPool::KX_KIND_COUNT; ++kind)
        {
            m_chains[kind].reserve(MAX_STOCK_CHAINS);
            m_spare[kind].reserve(MAX_STOCK_CHAINS);
        }
    }

    static void ThreadEnds(void* value);

    std::mutex m_locks[CKXObjectPool::KX_KIND_COUNT];
    // Each guarded by the lock of its kind: full chains, and emptied ones kept for the next Give.
    std::vector<CKXChain*> m_chains[CKXObjectPool::KX_KIND_COUNT];
    std::vector<CKXChain*> m_spare[CKXObjectPool::KX_KIND_COUNT];
    // The sizes of m_chains, readable without the lock.
    std::atomic<std::size_t> m_nChains[CKXObjectPool::KX_KIND_COUNT] = {};
    pthread_key_t m_key;
    bool m_bKey;
};

// A thread that ends must not run code of a library that was unloaded: the key, whose destructor hands the
// thread's blocks to the stock, goes when the library does.
class CKXKeyOwner
{
public:
    CKXKeyOwner() { CKXPoolStock::Instance(); }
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
    CKXPoolStock::Instance().Give(kind, blocks);
    cache.counts[kind] -= CHAIN_LENGTH;
    std::copy(blocks + CHAIN_LENGTH, blocks + CHAIN_LENGTH + cache.counts[kind], blocks);
}

void CKXPoolStock::ThreadEnds(void* value)
{
    auto* cache = static_cast<CKXThreadCache*>(value);
    for (int kind = 0; kind < CKXObjectPool::KX_KIND_COUNT; ++kind)
    {
        while (cache->counts[kind] >= CHAIN_LENGTH)
            GiveChain(*cache, kind);
        FreeBlocks(cache->blocks[kind], cache->counts[kind]);
    }
    if (t_cache == cache)
        t_cache = nullptr;
    delete cache;
}

// The calling thread's lists, made at its first use; null when there can be none (the library is going, or
// memory ran out), upon which the allocator serves the thread directly.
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
    t_cache = cache;
    return cache;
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
        return ::operator new(size);
    std::uint32_t& count = cache->counts[kind];
    if (count == 0)
    {
        if (!CKXPoolStock::Instance().Take(kind, cache->blocks[kind]))
            return ::operator new(size);
        count = CHAIN_LENGTH;
    }
    void* const block = cache->blocks[kind][--count];
    // The next object is built soon: its block starts on its way into the cache now.
    if (count > 0)
        __builtin_prefetch(cache->blocks[kind][count - 1], 1);
    return block;
}

void CKXObjectPool::Release(EKXKind kind, void* block, std::size_t size) noexcept
{
    if (block == nullptr)
        return;
    CKXThreadCache* const cache = POOLED && size == BLOCK_SIZES[kind] ? ThreadCache() : nullptr;
    if (cache == nullptr)
    {
        ::operator delete(block);
        return;
    }
    if (cache->counts[kind] == 2 * CHAIN_LENGTH)
        GiveChain(*cache, kind);
    cache->blocks[kind][cache->counts[kind]++] = block;
}
