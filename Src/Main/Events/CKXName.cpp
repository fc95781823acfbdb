#include "Events/CKXName.h"

#include <pthread.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <cwchar>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "Foundation/NKXHash.h"

namespace
{
// Longer texts are rare and not worth a place for the life of the process.
constexpr std::size_t MAX_INTERNED_LENGTH = 256;
// What the whole table may hold: 16 MB of wide characters. A host that keeps inventing names then pays for its
// own copies, and the table stops growing.
constexpr std::size_t MAX_INTERNED_CHARACTERS = std::size_t{1} << 22;
// Threads that meet a name for the first time at once rarely wait for each other.
constexpr std::size_t SHARD_COUNT = 16;
constexpr std::size_t SHARD_CHARACTERS = MAX_INTERNED_CHARACTERS / SHARD_COUNT;
constexpr std::size_t BLOCK_CHARACTERS = 16384;
constexpr std::size_t MIN_SLOTS = 64;
// Names a thread met lately, so that it finds them again without the shard's lock.
constexpr std::size_t CACHE_SLOTS = 256;

wchar_t const EMPTY_TEXT[1] = L"";

struct Entry
{
    std::uint64_t hash;
    wchar_t const* text;
    std::size_t length;
};

std::uint64_t HashOf(wchar_t const* text, std::size_t length)
{
    return NKXHash::OfBytes(text, length * sizeof(wchar_t));
}

bool Same(Entry const& entry, std::uint64_t hash, wchar_t const* text, std::size_t length)
{
    return entry.text != nullptr && entry.hash == hash && entry.length == length &&
           std::wmemcmp(entry.text, text, length) == 0;
}

// The process-wide table. Texts are kept in blocks that never move, so pointers handed out stay valid until the
// table goes with the library.
class CKXInternTable
{
public:
    // The interned copy of text, or null when the table is full.
    wchar_t const* Intern(std::uint64_t hash, wchar_t const* text, std::size_t length)
    {
        Shard& shard = m_shards[hash >> 60];
        std::lock_guard<std::mutex> guard(shard.lock);
        if (shard.slots.empty())
            shard.slots.resize(MIN_SLOTS);
        std::size_t const mask = shard.slots.size() - 1;
        std::size_t slot = hash & mask;
        for (; shard.slots[slot].text != nullptr; slot = (slot + 1) & mask)
        {
            if (Same(shard.slots[slot], hash, text, length))
                return shard.slots[slot].text;
        }
        if (shard.characters + length + 1 > SHARD_CHARACTERS)
            return nullptr;
        wchar_t* stored = store(shard, text, length);
        shard.slots[slot] = Entry{hash, stored, length};
        if (++shard.used * 2 > shard.slots.size())
            grow(shard);
        return stored;
    }

    // Around a fork, so that the child never finds a lock held by a thread it does not have.
    void LockAll() noexcept
    {
        for (Shard& shard : m_shards)
            shard.lock.lock();
    }
    void UnlockAll() noexcept
    {
        for (Shard& shard : m_shards)
            shard.lock.unlock();
    }

private:
    struct Shard
    {
        std::mutex lock;
        // Open addressing with linear probing, at most half full.
        std::vector<Entry> slots;
        std::size_t used = 0;
        std::vector<std::unique_ptr<wchar_t[]>> blocks;
        std::size_t blockUsed = BLOCK_CHARACTERS;
        std::size_t characters = 0;
    };

    static wchar_t* store(Shard& shard, wchar_t const* text, std::size_t length)
    {
        if (shard.blockUsed + length + 1 > BLOCK_CHARACTERS)
        {
            shard.blocks.emplace_back(new wchar_t[BLOCK_CHARACTERS]);
            shard.blockUsed = 0;
        }
        wchar_t* stored = shard.blocks.back().get() + shard.blockUsed;
        std::wmemcpy(stored, text, length);
        stored[length] = L'\0';
        shard.blockUsed += length + 1;
        shard.characters += length + 1;
        return stored;
    }

    static void grow(Shard& shard)
    {
        std::vector<Entry> slots(shard.slots.size() * 2);
        std::size_t const mask = slots.size() - 1;
        for (Entry const& entry : shard.slots)
        {
            if (entry.text == nullptr)
                continue;
            std::size_t slot = entry.hash & mask;
            while (slots[slot].text != nullptr)
                slot = (slot + 1) & mask;
            slots[slot] = entry;
        }
        shard.slots.swap(slots);
    }

    std::array<Shard, SHARD_COUNT> m_shards;
};

CKXInternTable& Table()
{
    static CKXInternTable table;
    return table;
}

// The platform drops the handlers when the image is unloaded.
int const s_forkHandlers =
    ::pthread_atfork([] { Table().LockAll(); }, [] { Table().UnlockAll(); }, [] { Table().UnlockAll(); });

// Hosts mostly pass literals, so the same text comes again at the same address: a second cache, keyed by the
// address, finds it with one comparison and no hash. The text at the address may have changed since, so the
// comparison covers every character and the terminator.
struct AddressEntry
{
    wchar_t const* address;
    wchar_t const* interned;
    std::size_t length;
};

// The names a thread met lately, by hash and by address. Plain data, so a thread leaves nothing to destroy.
struct CKXThreadNames
{
    Entry byHash[CACHE_SLOTS];
    AddressEntry byAddress[CACHE_SLOTS];
};

// The library may be loaded after the host started, so its thread-local storage is found through the platform's
// look-up on each access, not at a fixed place: an assignment looks it up once and passes it on.
thread_local CKXThreadNames t_names;

AddressEntry& AddressSlot(CKXThreadNames& names, wchar_t const* text)
{
    return names.byAddress[(reinterpret_cast<std::uintptr_t>(text) >> 2) & (CACHE_SLOTS - 1)];
}

wchar_t const* FindByAddress(CKXThreadNames& names, wchar_t const* text)
{
    AddressEntry const& entry = AddressSlot(names, text);
    if (entry.address != text || entry.interned == nullptr)
        return nullptr;
    // The library's comparison works a vector register at a time; names are a few dozen characters.
    if (std::wmemcmp(text, entry.interned, entry.length) != 0)
        return nullptr;
    return text[entry.length] == L'\0' ? entry.interned : nullptr;
}

wchar_t const* Intern(CKXThreadNames& names, wchar_t const* text, std::size_t length)
{
    if (length == 0)
        return EMPTY_TEXT;
    if (length > MAX_INTERNED_LENGTH)
        return nullptr;
    std::uint64_t const hash = HashOf(text, length);
    Entry& cached = names.byHash[hash & (CACHE_SLOTS - 1)];
    if (Same(cached, hash, text, length))
        return cached.text;
    wchar_t const* interned = Table().Intern(hash, text, length);
    if (interned != nullptr)
        cached = Entry{hash, interned, length};
    return interned;
}
} // namespace

CKXName& CKXName::operator=(CKXName&& other) noexcept
{
    if (this != &other)
    {
        release();
        m_nBits = std::exchange(other.m_nBits, 0);
    }
    return *this;
}

void CKXName::Assign(wchar_t const* text)
{
    if (text == nullptr)
        text = EMPTY_TEXT;
    CKXThreadNames& names = t_names;
    if (wchar_t const* known = FindByAddress(names, text))
    {
        release();
        m_nBits = reinterpret_cast<std::uintptr_t>(known);
        return;
    }
    std::size_t const length = std::wcslen(text);
    std::uintptr_t bits = reinterpret_cast<std::uintptr_t>(Intern(names, text, length));
    if (bits != 0)
        AddressSlot(names, text) = AddressEntry{text, reinterpret_cast<wchar_t const*>(bits), length};
    else
    {
        auto* owned = new wchar_t[length + 1];
        std::wmemcpy(owned, text, length + 1);
        bits = reinterpret_cast<std::uintptr_t>(owned) | OWNED_BIT;
    }
    // Released only now: text may be this name's own owned copy.
    release();
    m_nBits = bits;
}

void CKXName::AssignFrom(CKXName const& other)
{
    if ((other.m_nBits & OWNED_BIT) != 0)
    {
        Assign(other.c_str());
        return;
    }
    std::uintptr_t const bits = other.m_nBits;
    release();
    m_nBits = bits;
}

wchar_t const* CKXName::c_str() const
{
    if (m_nBits == 0)
        return EMPTY_TEXT;
    return reinterpret_cast<wchar_t const*>(m_nBits & ~OWNED_BIT);
}

void CKXName::release()
{
    if ((m_nBits & OWNED_BIT) != 0)
        delete[] reinterpret_cast<wchar_t*>(m_nBits & ~OWNED_BIT);
    m_nBits = 0;
}
