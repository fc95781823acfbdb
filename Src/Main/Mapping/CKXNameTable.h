#pragma once
// A read-mostly table from names to ids, laid out for fast lookups of short keys.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Events/CKXName.h"

// Normalisation looks up every name of every waypoint, so lookups dominate: open addressing with linear probing
// over one array of slots, each holding the key's full hash, and all keys in one contiguous pool. No lock.
class CKXNameTable
{
public:
    // Adds the key with its id unless the key is there already (the first id given stays). A key longer than
    // 65535 bytes is no name and is not added.
    void InsertIfAbsent(std::string const& key, int id);
    // The key's id, or null when the key is not there.
    int const* Find(char const* key, size_t length) const;
    // The same, with the id's decimal text for an id above 0 (null otherwise), made at the first call for the
    // key. Both stay valid until the next insertion.
    int const* Find(char const* key, size_t length, CKXName const*& idText);
    // Makes the id text of every key that has none yet: at load, so that no look-up of a pass makes one.
    void MakeIdTexts();
    size_t Size() const { return m_nSize; }
    void Clear();

private:
    // 16 bytes, so that four share a cache line: on a map of tens of thousands of names the probes miss the
    // cache, and a smaller table misses less.
    struct Slot
    {
        std::uint32_t hash;   // the key's hash; its low bits pick the slot
        std::uint32_t offset; // of the key in m_sKeys
        std::uint32_t entry;  // in m_vEntries
        std::uint16_t length;
        bool used;
    };
    struct Entry
    {
        int id;
        // Interned, so that every object mapped to the id shares the text without a look-up of its own.
        CKXName idText;
    };

    static std::uint32_t Hash(char const* key, size_t length);
    static void makeIdText(Entry& entry);
    Slot const* FindSlot(char const* key, size_t length) const;
    void Grow();

    std::vector<Slot> m_vSlots;
    std::vector<Entry> m_vEntries;
    std::string m_sKeys;
    size_t m_nSize = 0;
};
