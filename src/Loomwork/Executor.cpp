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
        _next.store(0, std::memory_order_relaxed);
        _inside = 1;
        ++_generation;
    }
    _wake.notify_all();
    drain(task, count);

    // Every index has been handed out once the caller's own drain ends; the batch is over when
    // the last thread still running one of its tasks has left. A worker that wakes later finds
    // no batch (or a new one) and never touches this one's counter.
    std::unique_lock<std::mutex> lock(_mutex);
    --_inside;
    _done.wait(lock, [this] { return _inside == 0; });
    _task = nullptr;
    _count = 0;
}

void ThreadPool::drain(const std::function<void(std::size_t)>& task, std::size_t count)
{
    const ThreadPool* outer = t_runningPool;
    t_runningPool = this;
    for (;;)
    {
        const std::size_t index = _next.fetch_add(1, std::memory_order_relaxed);
        if (index >= count) break;
        task(index);
    }
    t_runningPool = outer;
}

void ThreadPool::workerLoop()
{
    std::size_t seen = 0;
    for (;;)
    {
        const std::function<void(std::size_t)>* task = nullptr;
        std::size_t count = 0;
        {
            std::unique_lock<std::mutex> lock(_mutex);
            _wake.wait(lock,
                       [&] {
                           return _stop || (_generation != seen && _task &&
                                            _next.load(std::memory_order_relaxed) < _count);
                       });
            if (_stop) return;
            seen = _generation;
            task = _task;
            count = _count;
            ++_inside;
        }
        drain(*task, count);
        std::lock_guard<std::mutex> lock(_mutex);
        if (--_inside == 0) _done.notify_all();
    }
}

} // namespace Loomwork
