#pragma once
// The hash of the library's in-memory tables (interned names, map-file keys). Never stored: it may change.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace NKXHash
{
// Eight bytes a step with a multiply-xorshift mix, so that the low bits (a table's slot) and the high bits depend
// on every byte.
inline std::uint64_t OfBytes(void const* data, std::size_t size)
{
    std::uint64_t const MULTIPLIER = 0x9E3779B97F4A7C15ULL;
    std::uint64_t hash = (size + 1) * MULTIPLIER;
    auto const* bytes = static_cast<unsigned char const*>(data);
    while (size >= sizeof(std::uint64_t))
    {
        std::uint64_t chunk = 0;
        std::memcpy(&chunk, bytes, sizeof chunk);
        hash = (hash ^ chunk) * MULTIPLIER;
        hash ^= hash >> 29;
        bytes += sizeof chunk;
        size -= sizeof chunk;
    }
    if (size > 0)
    {
        std::uint64_t tail = 0;
        std::memcpy(&tail, bytes, size);
        hash = (hash ^ tail) * MULTIPLIER;
    }
    return hash ^ (hash >> 32);
}
} // namespace NKXHash
