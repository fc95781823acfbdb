#include "Mapping/CKXNameTable.h"

#include <charconv>
#include <cstring>

#include "Foundation/NKXHash.h"

namespace
{
// At most half the slots are used, so probe runs stay short.
size_t const MIN_SLOTS = 16;
size_t const MAX_KEY_LENGTH = 0xFFFF;

// Keys are short; a call of memcmp would cost more than the comparison, a word at a time.
bool Equal(char const* left, char const* right, size_t length)
{
    for (; length >= sizeof(std::uint64_t); length -= sizeof(std::uint64_t))
    {
        std::uint64_t a = 0;
        std::uint64_t b = 0;
        std::memcpy(&a, left, sizeof a);
        std::memcpy(&b, right, sizeof b);
        if (a != b)
            return false;
        left += sizeof a;
        right += sizeof b;
    }
    for (size_t i = 0; i < length; ++i)
    {
        if (left[i] != right[i])
            return false;
    }
    return true;
}
} // namespace

std::uint32_t CKXNameTable::Hash(char const* key, size_t length)
{
    return static_cast<std::uint32_t>(NKXHash::OfBytes(key, length));
}

void CKXNameTable::InsertIfAbsent(std::string const& key, int id)
{
    if (key.size() > MAX_KEY_LENGTH || Find(key.data(), key.size()) != nullptr)
        return;
    if ((m_nSize + 1) * 2 > m_vSlots.size())
        Grow();
    std::uint32_t const hash = Hash(key.data(), key.size());
    size_t const mask = m_vSlots.size() - 1;
    size_t index = hash & mask;
    while (m_vSlots[index].used)
        index = (index + 1) & mask;
    m_vSlots[index] = {hash, static_cast<std::uint32_t>(m_sKeys.size()), static_cast<std::uint32_t>(m_vEntries.size()),
                       static_cast<std::uint16_t>(key.size()), true};
    m_vEntries.push_back(Entry{id, CKXName()});
    m_sKeys += key;
    ++m_nSize;
}

CKXNameTable::Slot const* CKXNameTable::FindSlot(char const* key, size_t length) const
{
    if (m_nSize == 0 || length > MAX_KEY_LENGTH)
        return nullptr;
    std::uint32_t const hash = Hash(key, length);
    size_t const mask = m_vSlots.size() - 1;
    for (size_t index = hash & mask; m_vSlots[index].used; index = (index + 1) & mask)
    {
        Slot const& slot = m_vSlots[index];
        if (slot.hash == hash && slot.length == length && Equal(m_sKeys.data() + slot.offset, key, length))
            return &slot;
    }
    return nullptr;
}

int const* CKXNameTable::Find(char const* key, size_t length) const
{
    Slot const* slot = FindSlot(key, length);
    return slot != nullptr ? &m_vEntries[slot->entry].id : nullptr;
}

int const* CKXNameTable::Find(char const* key, size_t length, CKXName const*& idText)
{
    idText = nullptr;
    Slot const* slot = FindSlot(key, length);
    if (slot == nullptr)
        return nullptr;
    Entry& entry = m_vEntries[slot->entry];
    if (entry.id > 0)
    {
        if (entry.idText.IsNull())
            makeIdText(entry);
        idText = &entry.idText;
    }
    return &entry.id;
}

void CKXNameTable::MakeIdTexts()
{
    for (Entry& entry : m_vEntries)
    {
        if (entry.id > 0 && entry.idText.IsNull())
            makeIdText(entry);
    }
}

void CKXNameTable::makeIdText(Entry& entry)
{
    // Plain decimal, as the classic locale writes it.
    char digits[16];
    char const* const end = std::to_chars(digits, digits + sizeof digits, entry.id).ptr;
    wchar_t text[sizeof digits + 1];
    size_t textLength = 0;
    for (char const* digit = digits; digit != end; ++digit)
        text[textLength++] = static_cast<wchar_t>(*digit);
    text[textLength] = L'\0';
    entry.idText.Assign(text);
}

void CKXNameTable::Clear()
{
    m_vSlots.clear();
    m_vEntries.clear();
    m_sKeys.clear();
    m_nSize = 0;
}

void CKXNameTable::Grow()
{
    std::vector<Slot> old;
    old.swap(m_vSlots);
    m_vSlots.assign(old.empty() ? MIN_SLOTS : old.size() * 2, Slot{0, 0, 0, 0, false});
    size_t const mask = m_vSlots.size() - 1;
    for (Slot const& slot : old)
    {
        if (!slot.used)
            continue;
        size_t index = slot.hash & mask;
        while (m_vSlots[index].used)
            index = (index + 1) & mask;
        m_vSlots[index] = slot;
    }
}
