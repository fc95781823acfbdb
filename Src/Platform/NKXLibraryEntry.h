#pragma once
// Entries of a client library that is loaded at run time.

#include <dlfcn.h>

namespace NKXLibraryEntry
{
// Sets entry to the library's function of that name, or to null when it has none.
template <typename F> void Find(void* library, F& entry, char const* name)
{
    entry = reinterpret_cast<F>(::dlsym(library, name));
}
} // namespace NKXLibraryEntry
