#pragma once
// The ordered child list of a waypoint or a state: the first few children inside the parent, more on the heap.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "Events/CKXObjectPool.h"

// Most states hold a few attributes and most waypoints a few states, and millions of them wait in the queue when
// the worker falls behind: a list that keeps INLINE_COUNT children in the parent spares a block and its header for
// each. A longer list moves to a block of its own, taken from the event model's pool while it is short.
// The operations are those of std::vector that the library uses, with pointers as iterators.
template <typename T, std::uint32_t INLINE_COUNT> class CKXChildList
{
    static_assert(std::is_pointer_v<T>, "children are listed by pointer");
    static_assert(INLINE_COUNT > 0, "a list keeps at least one child inside");

public:
    using value_type = T;
    using iterator = T*;
    using const_iterator = T const*;

    CKXChildList() : m_storage{}, m_nSize(0), m_nCapacity(INLINE_COUNT) {}
    ~CKXChildList() { releaseHeap(); }
    CKXChildList(CKXChildList const&) = delete;
    CKXChildList& operator=(CKXChildList const&) = delete;

    iterator begin() { return items(); }
    iterator end() { return items() + m_nSize; }
    const_iterator begin() const { return items(); }
    const_iterator end() const { return items() + m_nSize; }
    std::size_t size() const { return m_nSize; }
    bool empty() const { return m_nSize == 0; }
    T& operator[](std::size_t index) { return items()[index]; }
    T const& operator[](std::size_t index) const { return items()[index]; }
    T& front() { return items()[0]; }
    T const& front() const { return items()[0]; }
    T& back() { return items()[m_nSize - 1]; }
    T const& back() const { return items()[m_nSize - 1]; }

    // Throws std::bad_alloc with the list unchanged.
    void push_back(T child)
    {
        if (m_nSize == m_nCapacity)
            grow();
        items()[m_nSize++] = child;
    }

    // Throws std::bad_alloc with the list unchanged.
    iterator insert(const_iterator position, T child)
    {
        std::size_t const index = static_cast<std::size_t>(position - begin());
        push_back(child);
        std::rotate(begin() + index, end() - 1, end());
        return begin() + index;
    }

    iterator erase(const_iterator position) { return erase(position, position + 1); }

    iterator erase(const_iterator first, const_iterator last)
    {
        std::size_t const index = static_cast<std::size_t>(first - begin());
        std::size_t const count = static_cast<std::size_t>(last - first);
        std::copy(begin() + index + count, end(), begin() + index);
        m_nSize -= static_cast<std::uint32_t>(count);
        return begin() + index;
    }

    // Empties the list and gives back its block.
    void clear()
    {
        releaseHeap();
        m_nSize = 0;
        m_nCapacity = INLINE_COUNT;
    }

    void swap(CKXChildList& other) noexcept
    {
        std::swap(m_storage, other.m_storage);
        std::swap(m_nSize, other.m_nSize);
        std::swap(m_nCapacity, other.m_nCapacity);
    }

private:
    // Every child is one pointer.
    static constexpr std::size_t CHILD_BYTES = sizeof(void*);
    // Pool blocks hold this many children; longer lists take the allocator's blocks.
    static constexpr std::uint32_t FIRST_HEAP_COUNT = CKXObjectPool::LIST_BLOCK_SIZE / CHILD_BYTES;

    bool onHeap() const { return m_nCapacity > INLINE_COUNT; }
    T* items() { return onHeap() ? m_storage.m_pHeap : m_storage.m_aInline; }
    T const* items() const { return onHeap() ? m_storage.m_pHeap : m_storage.m_aInline; }

    void grow()
    {
        std::uint32_t const capacity = std::max(FIRST_HEAP_COUNT, m_nCapacity * 2);
        auto* heap = static_cast<T*>(CKXObjectPool::Allocate(CKXObjectPool::KX_LISTS, capacity * CHILD_BYTES));
        std::copy(begin(), end(), heap);
        releaseHeap();
        m_storage.m_pHeap = heap;
        m_nCapacity = capacity;
    }

    void releaseHeap()
    {
        if (onHeap())
            CKXObjectPool::Release(CKXObjectPool::KX_LISTS, m_storage.m_pHeap, m_nCapacity * CHILD_BYTES);
    }

    union CKXStorage
    {
        T m_aInline[INLINE_COUNT];
        T* m_pHeap;
    };
    // Inline while m_nCapacity is INLINE_COUNT, else the heap block of m_nCapacity children.
    CKXStorage m_storage;
    std::uint32_t m_nSize;
    std::uint32_t m_nCapacity;
};
