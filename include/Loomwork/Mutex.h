#pragma once

#include <Loomwork/Export.h>
#include <mutex>

namespace Loomwork
{

/// A mutual-exclusion lock. NORMAL locks may not be taken twice by one thread; RECURSIVE ones may.
class LOOMWORK_EXPORT Mutex
{
public:
    enum MutexType
    {
        MUTEX_NORMAL,
        MUTEX_RECURSIVE
    };

    explicit Mutex(MutexType type = MUTEX_NORMAL);
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    MutexType getMutexType() const { return _type; }

    /// Returns 0 on success, as every operation here does.
    int lock();
    int unlock();
    /// Returns 0 when the lock was taken, non-zero when it is held elsewhere.
    int trylock();

private:
    MutexType _type;
    std::mutex _normal;
    std::recursive_mutex _recursive;
};

/// Holds a lock for the lifetime of the guard.
template <class M> class ScopedLock
{
public:
    explicit ScopedLock(M& m) : _m(m) { _m.lock(); }
    ~ScopedLock() { _m.unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    M& _m;
};

using ScopedMutexLock = ScopedLock<Mutex>;

} // namespace Loomwork
