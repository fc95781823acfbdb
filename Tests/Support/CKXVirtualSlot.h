#pragma once
// The virtual-table slot a pointer to a virtual member function names, for tests that pin an exported class's
// table order.

#include <cstddef>
#include <cstring>

// Under the Itanium C++ ABI: -1 for a function that is not virtual.
template <typename Member> std::ptrdiff_t VirtualSlot(Member member)
{
    struct
    {
        std::ptrdiff_t ptr;
        std::ptrdiff_t adj;
    } raw{};
    static_assert(sizeof(member) == sizeof(raw), "Itanium pointer to member function");
    std::memcpy(&raw, &member, sizeof(raw));
#if defined(__arm__) || defined(__aarch64__)
    // ARM keeps the virtual bit in the adjustment and the byte offset in ptr.
    return (raw.adj & 1) != 0 ? raw.ptr / static_cast<std::ptrdiff_t>(sizeof(void*)) : -1;
#else
    // Elsewhere ptr is 1 plus the byte offset into the table.
    return (raw.ptr & 1) != 0 ? (raw.ptr - 1) / static_cast<std::ptrdiff_t>(sizeof(void*)) : -1;
#endif
}
