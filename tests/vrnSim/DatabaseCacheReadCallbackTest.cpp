#include "TerrainTiles.h"

#include <vrnSim/DatabaseCacheReadCallback.h>

#include <atomic>
#include <thread>
#include <vector>

using vrn::ref_ptr;
using vrnSim::DatabaseCacheReadCallback;
using vrnTest::hasMessage;
using vrnTest::NotifyCapture;
using vrnTest::tileName;

namespace
{

/// Lets the tests see how many files the cache holds.
class CountedCache : public DatabaseCacheReadCallback
{
public:
    std::size_t size() const { return _filesLoaded.size(); }
    bool holds(const std::string& filename) const { return _filesLoaded.count(filename) != 0; }
};

class DatabaseCacheReadCallbackTest : public vrnTest::TerrainTilesTest
{
protected:
    std::string tile(int i, int j) const { return path(tileName(i, j)); }
};

} // namespace

TEST_F(DatabaseCacheReadCallbackTest, ReadsEachFileOnceAndTracesLookupAndInsertion)
{
    ref_ptr<CountedCache> cache = new CountedCache;
    EXPECT_EQ(cache->getMaximumNumOfFilesToCache(), 2000u);

    NotifyCapture capture(vrn::INFO);
    vrn::Node* first = cache->readNodeFile(tile(0, 0));
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(hasMessage(capture, vrn::INFO, "Inserting into cache " + tile(0, 0)));
    EXPECT_FALSE(capture.contains("Getting from cache"));

    capture.clear();
    EXPECT_EQ(cache->readNodeFile(tile(0, 0)), first);
    EXPECT_TRUE(hasMessage(capture, vrn::INFO, "Getting from cache " + tile(0, 0)));
    EXPECT_EQ(loads(0, 0), 1);
    EXPECT_EQ(cache->size(), 1u);

    // Pruning is left to eviction: it changes nothing.
    cache->pruneUnusedDatabaseCache();
    EXPECT_EQ(cache->readNodeFile(tile(0, 0)), first);
    EXPECT_EQ(loads(0, 0), 1);

    cache->clearDatabaseCache();
    EXPECT_EQ(cache->size(), 0u);
    ASSERT_NE(cache->readNodeFile(tile(0, 0)), nullptr);
    EXPECT_EQ(loads(0, 0), 2);
}

TEST_F(DatabaseCacheReadCallbackTest, EvictsTheFirstFileByNameThatOnlyTheCacheHolds)
{
    struct Case
    {
        const char* name;
        unsigned int maximum;
        bool holdLowest;     // the caller still holds the node of tile_0_0, the lowest name
        const char* evicted; // by the third read; null: nothing is evicted
        std::size_t sizeAfter;
    };
    // The files are read in the order tile_1_0, tile_0_0, tile_0_1, so that name order and load
    // order differ.
    const Case cases[] = {
        {"room left: no eviction", 3, false, nullptr, 3},
        {"full: the lowest name goes, not the oldest", 2, false, "tile_0_0.vrns", 2},
        {"full, lowest name in use: the next one goes", 2, true, "tile_1_0.vrns", 2},
        {"maximum 1: each new file replaces the unused one", 1, false, "tile_0_0.vrns", 1},
        {"maximum 0: every load takes the eviction branch", 0, false, "tile_0_0.vrns", 1},
    };
    for (const Case& c : cases)
    {
        ref_ptr<CountedCache> cache = new CountedCache;
        cache->setMaximumNumOfFilesToCache(c.maximum);
        EXPECT_EQ(cache->getMaximumNumOfFilesToCache(), c.maximum) << c.name;

        ASSERT_NE(cache->readNodeFile(tile(1, 0)), nullptr) << c.name;
        ref_ptr<vrn::Node> held = cache->readNodeFile(tile(0, 0));
        ASSERT_TRUE(held.valid()) << c.name;
        if (!c.holdLowest) held = nullptr;

        NotifyCapture capture(vrn::INFO);
        ASSERT_NE(cache->readNodeFile(tile(0, 1)), nullptr) << c.name;
        EXPECT_TRUE(cache->holds(tile(0, 1))) << c.name;
        EXPECT_EQ(cache->size(), c.sizeAfter) << c.name;
        if (c.evicted)
        {
            EXPECT_TRUE(hasMessage(capture, vrn::NOTICE, "Erasing " + path(c.evicted))) << c.name;
            EXPECT_TRUE(hasMessage(capture, vrn::INFO, "And the replacing with " + tile(0, 1))) << c.name;
            EXPECT_FALSE(cache->holds(path(c.evicted))) << c.name;
            EXPECT_FALSE(capture.contains("Inserting")) << c.name;
        }
        else
        {
            EXPECT_FALSE(capture.contains("Erasing")) << c.name;
            EXPECT_TRUE(hasMessage(capture, vrn::INFO, "Inserting into cache " + tile(0, 1))) << c.name;
        }
    }
}

TEST_F(DatabaseCacheReadCallbackTest, GrowsPastTheMaximumWhileEveryNodeIsInUse)
{
    ref_ptr<CountedCache> cache = new CountedCache;
    cache->setMaximumNumOfFilesToCache(1);

    NotifyCapture capture(vrn::INFO);
    ref_ptr<vrn::Node> a = cache->readNodeFile(tile(0, 0));
    ref_ptr<vrn::Node> b = cache->readNodeFile(tile(1, 0));
    ref_ptr<vrn::Node> c = cache->readNodeFile(tile(0, 1));
    EXPECT_EQ(cache->size(), 3u);
    EXPECT_FALSE(capture.contains("Erasing"));
    EXPECT_TRUE(hasMessage(capture, vrn::INFO, "And the replacing with " + tile(0, 1)));

    // Still cached, so not loaded again.
    EXPECT_EQ(cache->readNodeFile(tile(0, 0)), a.get());
    EXPECT_EQ(loads(0, 0), 1);
}

// However many tiles a batch reads, the memory limit keeps the cache to what it allows, but never
// takes a tile someone still holds.
TEST_F(DatabaseCacheReadCallbackTest, MemoryLimitEvictsUnusedTilesToMakeRoom)
{
    ref_ptr<CountedCache> cache = new CountedCache;
    EXPECT_EQ(cache->getMaximumCacheBytes(), std::size_t(512) * 1024 * 1024);
    ref_ptr<vrn::Node> first = cache->readNodeFile(tile(0, 0));
    ASSERT_TRUE(first.valid());
    const std::size_t oneTile = cache->getCachedBytes();
    ASSERT_GT(oneTile, 0u);

    // Room for two tiles: the third read makes room by dropping the unused one with the lowest
    // name, and the held one stays.
    cache->setMaximumCacheBytes(2 * oneTile + oneTile / 2);
    ASSERT_NE(cache->readNodeFile(tile(1, 0)), nullptr);
    ASSERT_NE(cache->readNodeFile(tile(0, 1)), nullptr);
    EXPECT_EQ(cache->size(), 2u);
    EXPECT_TRUE(cache->holds(tile(0, 0)));
    EXPECT_FALSE(cache->holds(tile(0, 1)) && cache->holds(tile(1, 0)));
    EXPECT_LE(cache->getCachedBytes(), cache->getMaximumCacheBytes());

    // A limit below one tile keeps only what is in use, and the count follows what is kept.
    first = nullptr;
    cache->setMaximumCacheBytes(1);
    ASSERT_NE(cache->readNodeFile(tile(1, 1)), nullptr);
    EXPECT_EQ(cache->size(), 1u);
    EXPECT_TRUE(cache->holds(tile(1, 1)));
    EXPECT_EQ(cache->getCachedBytes(), oneTile);
    cache->clearDatabaseCache();
    EXPECT_EQ(cache->getCachedBytes(), 0u);
}

TEST_F(DatabaseCacheReadCallbackTest, UnreadableFilesGiveNullAndStayOutOfTheCache)
{
    ref_ptr<CountedCache> cache = new CountedCache;
    cache->setMaximumNumOfFilesToCache(0);
    const std::string missing = path("missing.vrns");

    NotifyCapture capture(vrn::INFO);
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_EQ(cache->readNodeFile(missing), nullptr);
    EXPECT_EQ(cache->size(), 0u);
    EXPECT_FALSE(capture.contains("Inserting"));
    EXPECT_FALSE(capture.contains("replacing"));
}

TEST_F(DatabaseCacheReadCallbackTest, ReleasesItsNodesWhenDestroyedOrCleared)
{
    ref_ptr<vrn::Node> held;
    {
        ref_ptr<CountedCache> cache = new CountedCache;
        held = cache->readNodeFile(tile(0, 0));
        ASSERT_TRUE(held.valid());
        EXPECT_GT(held->referenceCount(), 1);
        cache->clearDatabaseCache();
        EXPECT_EQ(held->referenceCount(), 1);

        held = cache->readNodeFile(tile(0, 0));
        EXPECT_GT(held->referenceCount(), 1);
    }
    EXPECT_EQ(held->referenceCount(), 1);
}

TEST_F(DatabaseCacheReadCallbackTest, SharedAcrossThreadsEveryReadGivesALiveTile)
{
    // A small maximum keeps evictions going on while other threads read and hold tiles.
    ref_ptr<CountedCache> cache = new CountedCache;
    cache->setMaximumNumOfFilesToCache(2);
    const std::vector<std::string> files = {tile(0, 0), tile(1, 0), tile(0, 1), tile(1, 1)};

    const int numThreads = 4;
    const int rounds = 50;
    std::vector<int> failures(numThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < numThreads; ++t)
        threads.emplace_back(
            [&, t]()
            {
                for (int r = 0; r < rounds; ++r)
                {
                    ref_ptr<vrn::Node> node = cache->readNodeFile(files[(t + r) % files.size()]);
                    // A tile freed under our feet would show here (and to the sanitizers).
                    if (!node || !node->asGeode() || node->asGeode()->getNumDrawables() != 1) ++failures[t];
                }
            });
    for (std::thread& thread : threads)
        thread.join();

    for (int t = 0; t < numThreads; ++t)
        EXPECT_EQ(failures[t], 0) << "thread " << t;
    EXPECT_GE(tileLoads(), static_cast<int>(files.size()));
}

// Threads that miss the same file at once share one read of it, and one outcome: the same tile,
// or the same reason when it cannot be read.
TEST_F(DatabaseCacheReadCallbackTest, ThreadsMissingOneFileAtOnceReadItOnce)
{
    ref_ptr<CountedCache> cache = new CountedCache;
    const std::string missing = path("absent.vrns");
    const int numThreads = 8;
    std::vector<ref_ptr<vrn::Node>> nodes(numThreads);
    std::vector<std::string> reasons(numThreads);
    std::vector<char> missingRead(numThreads, 1); // not vector<bool>: its elements share words
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < numThreads; ++t)
        threads.emplace_back(
            [&, t]()
            {
                ready.fetch_add(1);
                while (ready.load() < numThreads)
                    std::this_thread::yield();
                nodes[t] = cache->readNodeFile(tile(1, 1));
                missingRead[t] = cache->readNodeFileWithReason(missing, reasons[t]) != nullptr;
            });
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(loads(1, 1), 1);
    for (int t = 0; t < numThreads; ++t)
    {
        EXPECT_EQ(nodes[t], nodes[0]) << "thread " << t;
        EXPECT_FALSE(missingRead[t]) << "thread " << t;
        EXPECT_NE(reasons[t].find("absent.vrns"), std::string::npos) << "thread " << t << ": " << reasons[t];
    }
    ASSERT_TRUE(nodes[0].valid());
    EXPECT_FALSE(cache->holds(missing));
}
