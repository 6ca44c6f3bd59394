#pragma once

#include <Loomwork/Export.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Loomwork
{

/// Runs a batch of independent tasks and returns when every one has finished.
///
/// The node kit starts no threads of its own: work that can run in parallel (batch terrain queries,
/// viewsheds, the cull of very large light point nodes) is split into tasks and handed to an
/// executor that the application owns. run(count, task) calls task(i) exactly once for every i in
/// [0, count), in any order and on any threads, and returns after the last call has returned. Tasks
/// must not throw. getConcurrency() tells callers how many tasks are worth making.
class LOOMWORK_EXPORT Executor
{
public:
    virtual ~Executor();

    virtual void run(std::size_t count, const std::function<void(std::size_t)>& task) = 0;

    /// The number of tasks that can make progress at once (1 for a serial executor).
    virtual unsigned getConcurrency() const = 0;
};

/// Runs the tasks one after the other on the calling thread, in index order: the default wherever an
/// executor is optional.
class LOOMWORK_EXPORT SerialExecutor : public Executor
{
public:
    void run(std::size_t count, const std::function<void(std::size_t)>& task) override;
    unsigned getConcurrency() const override { return 1; }

    /// One shared instance, for callers that were handed no executor.
    static SerialExecutor& instance();
};

/// A fixed pool of worker threads that runs each batch across the workers and the calling thread.
///
/// The calling thread takes part in its own batch, so a pool of N threads runs a batch on N + 1
/// threads; ThreadPool(0) runs everything on the caller. Batches from several threads at once are
/// run one after the other. A task that itself calls run() on the same pool runs its inner batch
/// serially on its own thread, so nesting never deadlocks.
///
/// Threads take the next task index from a shared counter without a lock, in index order, so
/// tasks as short as a few microseconds still keep every thread busy; the lock is taken only to
/// start a batch, to join or leave it, and to wake the caller when the last thread leaves.
class LOOMWORK_EXPORT ThreadPool : public Executor
{
public:
    /// threads: the number of workers besides the caller; the default gives one thread per core.
    explicit ThreadPool(unsigned threads = defaultThreadCount());
    ~ThreadPool() override;
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void run(std::size_t count, const std::function<void(std::size_t)>& task) override;
    unsigned getConcurrency() const override { return static_cast<unsigned>(_workers.size()) + 1; }

    /// The hardware's thread count less one (the caller), at least 0.
    static unsigned defaultThreadCount();

private:
    void workerLoop();
    void drain(const std::function<void(std::size_t)>& task, std::size_t count);

    std::vector<std::thread> _workers;
    std::mutex _batchMutex; // one batch at a time
    std::mutex _mutex;
    std::condition_variable _wake;
    std::condition_variable _done;
    // Under _mutex: the batch under way and the threads inside it (the caller counts as one).
    const std::function<void(std::size_t)>* _task = nullptr;
    std::size_t _count = 0;
    std::size_t _generation = 0;
    unsigned _inside = 0;
    bool _stop = false;
    // The next index to hand out, on a cache line of its own (the alignment also rounds the pool's
    // size up to whole lines): every thread bumps it once per task, and it should not drag the lock
    // or the fields read once per batch along.
    alignas(64) std::atomic<std::size_t> _next{0};
};

} // namespace Loomwork
