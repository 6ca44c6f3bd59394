#pragma once

#include <Loomwork/Export.h>
#include <atomic>

namespace Loomwork
{

/// An unsigned counter whose increments and decrements are never lost between threads.
class LOOMWORK_EXPORT Atomic
{
public:
    explicit Atomic(unsigned value = 0) : _value(value) {}
    Atomic(const Atomic&) = delete;
    Atomic& operator=(const Atomic&) = delete;

    /// Pre-increment and pre-decrement return the new value.
    unsigned operator++() { return _value.fetch_add(1, std::memory_order_acq_rel) + 1; }
    unsigned operator--() { return _value.fetch_sub(1, std::memory_order_acq_rel) - 1; }
    unsigned AND(unsigned value) { return _value.fetch_and(value, std::memory_order_acq_rel) & value; }
    unsigned OR(unsigned value) { return _value.fetch_or(value, std::memory_order_acq_rel) | value; }
    unsigned XOR(unsigned value) { return _value.fetch_xor(value, std::memory_order_acq_rel) ^ value; }
    /// Stores a new value and returns the old one.
    unsigned exchange(unsigned value = 0) { return _value.exchange(value, std::memory_order_acq_rel); }
    unsigned read() const { return _value.load(std::memory_order_acquire); }
    operator unsigned() const { return read(); }

private:
    std::atomic<unsigned> _value;
};

} // namespace Loomwork
