#include <Loomwork/Executor.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

// Every executor must call each index exactly once and return only after all calls have finished.
TEST(Executor, EveryTaskRunsOnceAndRunReturnsAfterTheLast)
{
    Loomwork::SerialExecutor serial;
    Loomwork::ThreadPool none(0), four(4);
    for (Loomwork::Executor* executor : std::vector<Loomwork::Executor*>{&serial, &none, &four})
    {
        for (std::size_t count : {0u, 1u, 7u, 1000u})
        {
            std::vector<std::atomic<int>> calls(count);
            executor->run(count, [&](std::size_t i) { calls[i].fetch_add(1); });
            for (std::size_t i = 0; i < count; ++i)
                ASSERT_EQ(calls[i].load(), 1) << "task " << i << " of " << count;
        }
    }
    EXPECT_EQ(serial.getConcurrency(), 1u);
    EXPECT_EQ(four.getConcurrency(), 5u);
}

TEST(Executor, SerialRunsInIndexOrderOnTheCaller)
{
    std::vector<std::size_t> order;
    const std::thread::id caller = std::this_thread::get_id();
    bool onCaller = true;
    Loomwork::SerialExecutor::instance().run(5,
                                             [&](std::size_t i)
                                             {
                                                 order.push_back(i);
                                                 onCaller = onCaller && std::this_thread::get_id() == caller;
                                             });
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(onCaller);
}

// Batches from several threads, and batches nested inside a task, all complete.
TEST(Executor, PoolTakesBatchesFromSeveralThreadsAndNestedBatches)
{
    Loomwork::ThreadPool pool(3);
    std::atomic<long> total{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t)
        callers.emplace_back(
            [&]
            {
                for (int round = 0; round < 20; ++round)
                    pool.run(16, [&](std::size_t) { pool.run(4, [&](std::size_t) { total.fetch_add(1); }); });
            });
    for (std::thread& caller : callers)
        caller.join();
    EXPECT_EQ(total.load(), 4L * 20 * 16 * 4);
}

// Short batches back to back: a worker that is still leaving one batch must not take an index of
// the next, and every batch's results are complete when run() returns.
TEST(Executor, PoolRunsShortBatchesBackToBackWithoutLosingOrRepeatingTasks)
{
    Loomwork::ThreadPool pool(6);
    for (int round = 0; round < 2000; ++round)
    {
        const std::size_t count = 2 + round % 9;
        std::vector<int> calls(count, 0); // plain ints: run() must publish the tasks' writes
        pool.run(count, [&](std::size_t i) { ++calls[i]; });
        for (std::size_t i = 0; i < count; ++i)
            ASSERT_EQ(calls[i], 1) << "round " << round << ", task " << i;
    }
}
