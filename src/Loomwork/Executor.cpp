#include <Loomwork/Executor.h>

namespace Loomwork
{

namespace
{
// The pool whose task the current thread is running, so that a nested run() on the same pool
// runs serially instead of waiting for workers that are busy with the outer batch.
thread_local const ThreadPool* t_runningPool = nullptr;
} // namespace

Executor::~Executor() = default;

void SerialExecutor::run(std::size_t count, const std::function<void(std::size_t)>& task)
{
    for (std::size_t i = 0; i < count; ++i)
        task(i);
}

SerialExecutor& SerialExecutor::instance()
{
    static SerialExecutor executor;
    return executor;
}

unsigned ThreadPool::defaultThreadCount()
{
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware > 1 ? hardware - 1 : 0;
}

ThreadPool::ThreadPool(unsigned threads)
{
    _workers.reserve(threads);
    for (unsigned i = 0; i < threads; ++i)
        _workers.emplace_back([this] { workerLoop(); });
}

ThreadPool::~ThreadPool()
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stop = true;
    }
    _wake.notify_all();
    for (std::thread& worker : _workers)
        worker.join();
}

void ThreadPool::run(std::size_t count, const std::function<void(std::size_t)>& task)
{
    if (count == 0) return;
    if (_workers.empty() || count == 1 || t_runningPool == this)
    {
        for (std::size_t i = 0; i < count; ++i)
            task(i);
        return;
    }
    std::lock_guard<std::mutex> batch(_batchMutex);
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _task = &task;
        _count = count;
        _next = 0;
        _finished = 0;
        ++_generation;
    }
    _wake.notify_all();
    drain();
    std::unique_lock<std::mutex> lock(_mutex);
    _done.wait(lock, [this] { return _finished == _count; });
    _task = nullptr;
}

void ThreadPool::drain()
{
    const ThreadPool* outer = t_runningPool;
    t_runningPool = this;
    std::unique_lock<std::mutex> lock(_mutex);
    while (_task && _next < _count)
    {
        const std::size_t index = _next++;
        const std::function<void(std::size_t)>* task = _task;
        lock.unlock();
        (*task)(index);
        lock.lock();
        if (++_finished == _count) _done.notify_all();
    }
    t_runningPool = outer;
}

void ThreadPool::workerLoop()
{
    std::size_t seen = 0;
    for (;;)
    {
        {
            std::unique_lock<std::mutex> lock(_mutex);
            _wake.wait(lock, [&] { return _stop || (_generation != seen && _task && _next < _count); });
            if (_stop) return;
            seen = _generation;
        }
        drain();
    }
}

} // namespace Loomwork
