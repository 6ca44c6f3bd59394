#pragma once

// A hint that a cache line is wanted soon, for loops that know their next addresses long before
// they read them.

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

} // namespace vrnUtil
