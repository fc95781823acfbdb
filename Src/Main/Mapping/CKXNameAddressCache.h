#pragma once
// What the map files gave for names already looked up, found again by the address of the name's interned text.

#include <cstddef>
#include <vector>

class CKXName;

// An interned text never changes and never goes away, and no other text is ever stored at its address, so the
// address alone identifies the name: a hit costs no conversion, hash of the text or comparison. Only interned
// texts may be added. Open addressing over a table that grows to a bound, then stops taking names.
class CKXNameAddressCache
{
public:
    struct Result
    {
        int id;
        // The id's text in the map file's table, or null.
        CKXName const* idText;
    };

    // What was added for the address, or null.
    Result const* Find(wchar_t const* address) const;
    void Insert(wchar_t const* address, Result result);
    void Clear();

    // Whether text is the interned text of its name, the only kind of text the cache may hold.
    static bool IsInterned(wchar_t const* text);

private:
    struct Slot
    {
        wchar_t const* address;
        Result result;
    };

    static size_t SlotOf(wchar_t const* address, size_t mask);
    void grow();

    std::vector<Slot> m_vSlots;
    size_t m_nUsed = 0;
};
