#include "Mapping/CKXNameAddressCache.h"

#include <cstdint>

#include "Events/CKXName.h"

namespace
{
constexpr size_t MIN_SLOTS = 256;
// A host that keeps inventing names is not followed further: 2^17 names of each kind.
constexpr size_t MAX_SLOTS = size_t{1} << 18;
} // namespace

size_t CKXNameAddressCache::SlotOf(wchar_t const* address, size_t mask)
{
    auto const bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(address));
    return static_cast<size_t>((bits * 0x9E3779B97F4A7C15ULL) >> 32) & mask;
}

CKXNameAddressCache::Result const* CKXNameAddressCache::Find(wchar_t const* address) const
{
    if (m_nUsed == 0 || address == nullptr)
        return nullptr;
    size_t const mask = m_vSlots.size() - 1;
    for (size_t index = SlotOf(address, mask); m_vSlots[index].address != nullptr; index = (index + 1) & mask)
    {
        if (m_vSlots[index].address == address)
            return &m_vSlots[index].result;
    }
    return nullptr;
}

void CKXNameAddressCache::Insert(wchar_t const* address, Result result)
{
    if (address == nullptr || Find(address) != nullptr)
        return;
    if ((m_nUsed + 1) * 2 > m_vSlots.size())
    {
        if (m_vSlots.size() >= MAX_SLOTS)
            return;
        grow();
    }
    size_t const mask = m_vSlots.size() - 1;
    size_t index = SlotOf(address, mask);
    while (m_vSlots[index].address != nullptr)
        index = (index + 1) & mask;
    m_vSlots[index] = Slot{address, result};
    ++m_nUsed;
}

void CKXNameAddressCache::Clear()
{
    m_vSlots.clear();
    m_nUsed = 0;
}

bool CKXNameAddressCache::IsInterned(wchar_t const* text)
{
    if (text == nullptr)
        return false;
    CKXName interned;
    interned.Assign(text);
    return interned.c_str() == text;
}

void CKXNameAddressCache::grow()
{
    std::vector<Slot> old;
    old.swap(m_vSlots);
    m_vSlots.assign(old.empty() ? MIN_SLOTS : old.size() * 2, Slot{nullptr, Result{0, nullptr}});
    size_t const mask = m_vSlots.size() - 1;
    for (Slot const& slot : old)
    {
        if (slot.address == nullptr)
            continue;
        size_t index = SlotOf(slot.address, mask);
        while (m_vSlots[index].address != nullptr)
            index = (index + 1) & mask;
        m_vSlots[index] = slot;
    }
}
