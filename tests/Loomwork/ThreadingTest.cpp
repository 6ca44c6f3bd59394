/*
 * Checks that the counter and the mutex hold up under real threads, then that a recursive mutex
 * can be retaken by its holder while a normal one refuses a second thread.
 */
#include <Loomwork/Atomic.h>
#include <Loomwork/Mutex.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST(Threading, ConcurrentIncrementsAndGuardedUpdatesAreNeverLost)
{
    Loomwork::Atomic counter;
    Loomwork::Mutex mutex;
    long guarded = 0;
    const int threads = 8, perThread = 20000;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back(
            [&]
            {
                for (int i = 0; i < perThread; ++i)
                {
                    // Raised before the lock is taken, so only the counter's own atomicity can
                    // bring it to 8 * 20000 = 160000.
                    ++counter;
                    Loomwork::ScopedMutexLock lock(mutex);
                    ++guarded;
                }
            });
    for (auto& th : pool)
        th.join();
    EXPECT_EQ(counter.read(), unsigned(threads * perThread));
    EXPECT_EQ(guarded, long(threads) * perThread);
    EXPECT_EQ(--counter, unsigned(threads * perThread - 1));
}

TEST(Threading, RecursiveMutexMayBeRetakenNormalTrylockFailsWhenHeld)
{
    Loomwork::Mutex recursive(Loomwork::Mutex::MUTEX_RECURSIVE);
    EXPECT_EQ(recursive.lock(), 0);
    EXPECT_EQ(recursive.trylock(), 0);
    // One unlock for each successful take.
    recursive.unlock();
    recursive.unlock();

    Loomwork::Mutex normal;
    normal.lock();
    int other = -1;
    // Joining at once makes the write to other visible before it is checked.
    std::thread([&] { other = normal.trylock(); }).join();
    EXPECT_NE(other, 0);
    normal.unlock();
}
