#pragma once
// What every fuzz target shares: a temporary environment that every folder of the library points into, set up
// before the first input, and the input written where the reader under test looks for it.

#include <cstddef>
#include <cstdint>
#include <string>

class CKXTestEnvironment;

class CKXFuzzInput
{
public:
    // The environment of this process, made on first use and removed when the process ends normally.
    static CKXTestEnvironment& Environment();
    // Writes the input to path (its folder created), replacing what was there.
    static void WriteTo(std::string const& path, uint8_t const* data, size_t size);
    static std::string Text(uint8_t const* data, size_t size) { return {reinterpret_cast<char const*>(data), size}; }
};
