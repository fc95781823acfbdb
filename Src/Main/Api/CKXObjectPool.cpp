#include "Api/CKXObjectPool.h"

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

constexpr std::size_t BLOCK_SIZES[CKXObjectPool::KX_KIND_COUNT] = {sizeof(CKXWaypointImp), sizeof(CKXStateImp),
                                                                   sizeof(CKXAttributeImp)};

struct CKXFreeBlock
{
    CKXFreeBlock* next;
};

struct CKXThreadCache
{
    CKXFreeBlock* heads[CKXObjectPool::KX_KIND_COUNT];
    std::uint32_t counts[CKXObjectPool::KX_KIND_COUNT];
};

void FreeChain(CKXFreeBlock* block)
{
    while (block != nullptr)
    {
        CKXFreeBlock* const next = block->next;
        ::operator delete(block);
        block = next;
    }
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

    // A full chain, or null when the stock is empty.
    CKXFreeBlock* Take(int kind)
    {
        // While the worker lags behind, the stock stays empty and every allocation would ask: the count spares
        // them the lock.
        if (m_nChains[kind].load(std::memory_order_relaxed) == 0)
            return nullptr;
        std::lock_guard<std::mutex> guard(m_locks[kind]);
        std::vector<CKXFreeBlock*>& chains = m_chains[kind];
        if (chains.empty())
            return nullptr;
        CKXFreeBlock* const chain = chains.back();
        chains.pop_back();
        m_nChains[kind].store(chains.size(), std::memory_order_relaxed);
        return chain;
    }

    // Keeps the chain, or frees its blocks when the stock is full.
    void Give(int kind, CKXFreeBlock* chain)
    {
        {
            std::lock_guard<std::mutex> guard(m_locks[kind]);
            std::vector<CKXFreeBlock*>& chains = m_chains[kind];
            if (chains.size() < MAX_STOCK_CHAINS)
            {
                chains.push_back(chain);
                m_nChains[kind].store(chains.size(), std::memory_order_relaxed);
                return;
            }
        }
        FreeChain(chain);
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
        for (std::vector<CKXFreeBlock*>& chains : m_chains)
            chains.reserve(MAX_STOCK_CHAINS);
    }

    static void ThreadEnds(void* value);

    std::mutex m_locks[CKXObjectPool::KX_KIND_COUNT];
    // Each guarded by the lock of its kind.
    std::vector<CKXFreeBlock*> m_chains[CKXObjectPool::KX_KIND_COUNT];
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

// Moves CHAIN_LENGTH blocks from the front of the thread's list into the stock.
void GiveChain(CKXThreadCache& cache, int kind)
{
    CKXFreeBlock* const chain = cache.heads[kind];
    CKXFreeBlock* last = chain;
    for (std::uint32_t i = 1; i < CHAIN_LENGTH; ++i)
        last = last->next;
    cache.heads[kind] = last->next;
    cache.counts[kind] -= CHAIN_LENGTH;
    last->next = nullptr;
    CKXPoolStock::Instance().Give(kind, chain);
}

void CKXPoolStock::ThreadEnds(void* value)
{
    auto* cache = static_cast<CKXThreadCache*>(value);
    for (int kind = 0; kind < CKXObjectPool::KX_KIND_COUNT; ++kind)
    {
        while (cache->counts[kind] >= CHAIN_LENGTH)
            GiveChain(*cache, kind);
        FreeChain(cache->heads[kind]);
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
    if (cache->heads[kind] == nullptr)
    {
        cache->heads[kind] = CKXPoolStock::Instance().Take(kind);
        if (cache->heads[kind] == nullptr)
            return ::operator new(size);
        cache->counts[kind] = CHAIN_LENGTH;
    }
    CKXFreeBlock* const block = cache->heads[kind];
    cache->heads[kind] = block->next;
    --cache->counts[kind];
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
    auto* const free = static_cast<CKXFreeBlock*>(block);
    free->next = cache->heads[kind];
    cache->heads[kind] = free;
    if (++cache->counts[kind] >= 2 * CHAIN_LENGTH)
        GiveChain(*cache, kind);
}
