#pragma once

// A hint that a cache line is wanted soon, for loops that know their next addresses long before
// they read them.

#include <cstddef>

namespace vrnUtil
{

/// Asks for the line holding p. Kept as an instruction of its own: the compiler drops a builtin
/// hint it cannot see a use for.
inline void prefetch(const void* p)
{
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
    __builtin_prefetch(p);
#endif
}

/// Asks for every line of the size bytes at p: an object a pass over many reads or writes as a
/// whole, fetched a few objects ahead.
inline void prefetchObject(const void* p, std::size_t size)
{
    const char* c = static_cast<const char*>(p);
    for (std::size_t offset = 0; offset < size; offset += 64)
        prefetch(c + offset);
    prefetch(c + size - 1);
}

} // namespace vrnUtil
