#pragma once
// The name or id text of a waypoint, state or attribute, stored once per process where it can be.

#include <cstdint>

// Hosts give the same few hundred names to millions of objects, so a name is a pointer into a process-wide
// table of interned texts, which lives until the library is unloaded. The table is bounded (entry length and
// total size): a text it refuses, a host's endless supply of distinct names for one, is owned by the object
// instead. Interning takes no lock while the calling thread has met the name before.
class CKXName
{
public:
    // No text: c_str() gives the empty text, IsNull() is true.
    CKXName() : m_nBits(0) {}
    ~CKXName() { release(); }

    CKXName(CKXName const&) = delete;
    CKXName& operator=(CKXName const&) = delete;
    CKXName(CKXName&& other) noexcept : m_nBits(other.m_nBits) { other.m_nBits = 0; }
    CKXName& operator=(CKXName&& other) noexcept;

    // A null text gives the empty text (not null).
    void Assign(wchar_t const* text);
    // The text of other: an interned text is shared without a look-up, an owned one copied.
    void AssignFrom(CKXName const& other);
    wchar_t const* c_str() const;
    bool IsNull() const { return m_nBits == 0; }
    // Whether the text is the table's: its address stays valid, and holds the same text, until the library goes.
    bool IsInterned() const { return m_nBits != 0 && (m_nBits & OWNED_BIT) == 0; }

private:
    // Set on a text the object owns; interned and owned texts are at least 4-aligned, so the bit is free.
    static constexpr std::uintptr_t OWNED_BIT = 1;

    void release();

    // 0, an interned text, or an owned text with OWNED_BIT set.
    std::uintptr_t m_nBits;
};
