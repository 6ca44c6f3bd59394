#pragma once

// Counts every allocation of the process, so a benchmark can show that a steady frame makes none,
// whoever would make it. Include this header in exactly one unit of a benchmark program: it
// replaces the global operator new and delete.

#include <atomic>
#include <cstdlib>
#include <new>

// The replacements pair malloc with free themselves; GCC, seeing new and delete inlined, cannot
// tell they belong together.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace vrnBench
{
inline std::atomic<unsigned long long> g_allocations{0};

/// Allocations made by the process so far.
inline unsigned long long allocationCount()
{
    return g_allocations.load(std::memory_order_relaxed);
}
} // namespace vrnBench

void* operator new(std::size_t size)
{
    vrnBench::g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    vrnBench::g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new(size, tag);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
