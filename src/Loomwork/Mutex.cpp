/*
 * Forwards each call to one of two member mutexes, picked by the type given to the constructor, so
 * lock and unlock meet on the same one.
 */
#include <Loomwork/Mutex.h>

namespace Loomwork
{

Mutex::Mutex(MutexType type) : _type(type) {}

Mutex::~Mutex() = default;

int Mutex::lock()
{
    if (_type == MUTEX_RECURSIVE)
        _recursive.lock();
    else
        _normal.lock();
    return 0;
}

int Mutex::unlock()
{
    if (_type == MUTEX_RECURSIVE)
        _recursive.unlock();
    else
        _normal.unlock();
    return 0;
}

int Mutex::trylock()
{
    bool taken = (_type == MUTEX_RECURSIVE) ? _recursive.try_lock() : _normal.try_lock();
    // Zero means taken, matching lock(); 1 means not taken, without waiting.
    return taken ? 0 : 1;
}

} // namespace Loomwork
