#include "CullTestScenes.h"
#include "NotifyCapture.h"

#include <vrnUtil/DatabasePager.h>
#include <vrnUtil/SceneView.h>

#include <vrn/Group.h>
#include <vrn/PagedLOD.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace
{

/// Serves files from memory, counts the reads, and can hold every read on a latch until the test
/// opens it.
class MemoryLoader : public vrnUtil::DatabasePager::Loader
{
public:
    using Maker = std::function<vrn::ref_ptr<vrn::Node>()>;

    void add(const std::string& name, Maker maker)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _files[name] = std::move(maker);
    }

    vrn::ref_ptr<vrn::Node> readNodeFile(const std::string& fileName) override
    {
        std::unique_lock<std::mutex> lock(_mutex);
        ++_reads[fileName];
        _changed.notify_all();
        _changed.wait(lock, [this] { return !_closed; });
        auto itr = _files.find(fileName);
        return itr == _files.end() ? nullptr : itr->second();
    }

    void close()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _closed = true;
    }
    void open()
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _closed = false;
        }
        _changed.notify_all();
    }
    /// Blocks until some thread has begun reading fileName.
    void waitForRead(const std::string& fileName)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _changed.wait(lock, [&] { return _reads[fileName] > 0; });
    }
    int reads(const std::string& fileName)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _reads[fileName];
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    bool _closed = false;
    std::map<std::string, Maker> _files;
    std::map<std::string, int> _reads;
};

/// Opens the latch when the test ends however it ends, so the pager's threads can be joined.
struct OpenOnExit
{
    MemoryLoader* loader;
    ~OpenOnExit() { loader->open(); }
};

/// A tile of side 10 centred at (x, y, 0): a coarse quad drawn from 20 away and beyond, and a finer
/// child, read from fileName, inside 20.
vrn::ref_ptr<vrn::PagedLOD> makeTile(float x, float y, const std::string& fileName)
{
    vrn::ref_ptr<vrn::PagedLOD> plod = new vrn::PagedLOD;
    plod->setCenter(vrn::Vec3f(x, y, 0.0f));
    plod->setRadius(8.0f);
    plod->addChild(cullTest::makeQuadGeode(vrn::Vec3f(x, y, 0.0f), 5.0f, vrn::Vec4f(1, 0, 0, 1)), 20.0f,
                   1e9f);
    plod->setRange(1, 0.0f, 20.0f);
    plod->setFileName(1, fileName);
    return plod;
}

MemoryLoader::Maker fineQuad(float x, float y)
{
    return [x, y]() -> vrn::ref_ptr<vrn::Node>
    { return cullTest::makeQuadGeode(vrn::Vec3f(x, y, 0.0f), 5.0f, vrn::Vec4f(0, 1, 0, 1)); };
}

/// A view without a context: frames run the pager, update and cull, and draw nothing.
class PagerTest : public ::testing::Test
{
protected:
    PagerTest() : _loader(new MemoryLoader), _pager(new vrnUtil::DatabasePager(_loader.get()))
    {
        _view = new vrnUtil::SceneView();
        _view->getCamera()->setViewport(0, 0, 64, 64);
        _view->getCamera()->setProjectionMatrixAsPerspective(60.0, 1.0, 0.1, 1000.0);
        _view->setDatabasePager(_pager.get());
    }

    ~PagerTest() override { _pager->stopThreads(); }

    /// Looks straight down on (x, y) from height 5: only the tile there is in view, and near.
    void lookAt(float x, float y)
    {
        _view->getCamera()->setViewMatrixAsLookAt(vrn::Vec3d(x, y, 5), vrn::Vec3d(x, y, 0),
                                                  vrn::Vec3d(0, 1, 0));
    }

    void frame()
    {
        vrn::FrameStamp* stamp = _view->getFrameStamp();
        stamp->setFrameNumber(stamp->getFrameNumber() + 1);
        _pager->updateSceneGraph(*stamp);
        _view->update();
        _view->cull();
    }

    /// Frames until the loads the view asks for have all arrived and been merged.
    void settle()
    {
        for (int i = 0; i < 20; ++i)
        {
            frame();
            _pager->waitForLoads();
            if (_pager->isIdle()) break;
        }
        frame();
    }

    bool drew(const vrn::Node* node)
    {
        const vrn::Geode* geode = dynamic_cast<const vrn::Geode*>(node);
        std::vector<const vrn::Drawable*> drawn = cullTest::drawablesOf(*_view->getRenderStage());
        return geode && std::find(drawn.begin(), drawn.end(), geode->getDrawable(0)) != drawn.end();
    }

    vrn::ref_ptr<MemoryLoader> _loader;
    vrn::ref_ptr<vrnUtil::DatabasePager> _pager;
    vrn::ref_ptr<vrnUtil::SceneView> _view;
};

TEST_F(PagerTest, FramesGoOnDrawingTheCoarseLevelWhileTheFineOneLoads)
{
    vrn::ref_ptr<vrn::PagedLOD> tile = makeTile(0, 0, "fine");
    _view->setSceneData(tile.get());
    _loader->add("fine", fineQuad(0, 0));
    _loader->close();
    OpenOnExit openOnExit{_loader.get()};
    ASSERT_TRUE(_pager->startThreads(1));
    lookAt(0, 0);

    frame();
    _loader->waitForRead("fine");
    // The read is stuck on the latch; frames still run and draw the coarse quad.
    for (int i = 0; i < 5; ++i)
        frame();
    EXPECT_EQ(tile->getNumChildren(), 1u);
    EXPECT_TRUE(drew(tile->getChild(0)));
    EXPECT_EQ(_pager->getNumRequestsOutstanding(), 1u);

    _loader->open();
    settle();
    ASSERT_EQ(tile->getNumChildren(), 2u);
    EXPECT_TRUE(drew(tile->getChild(1)));
    EXPECT_FALSE(drew(tile->getChild(0)));
    EXPECT_EQ(_loader->reads("fine"), 1);
    EXPECT_TRUE(_pager->isIdle());
}

TEST_F(PagerTest, QueriesHoldOffChangesToTheScene)
{
    vrn::ref_ptr<vrn::PagedLOD> tile = makeTile(0, 0, "fine");
    _view->setSceneData(tile.get());
    _loader->add("fine", fineQuad(0, 0));
    ASSERT_TRUE(_pager->startThreads(1));
    lookAt(0, 0);

    {
        vrnUtil::DatabasePager::QueryLock query(*_pager);
        for (int i = 0; i < 3; ++i)
        {
            frame();
            _pager->waitForLoads();
        }
        EXPECT_EQ(tile->getNumChildren(), 1u);
        EXPECT_FALSE(_pager->isIdle()); // read, waiting to be merged
    }
    frame();
    EXPECT_EQ(tile->getNumChildren(), 2u);
}

TEST_F(PagerTest, UnusedTilesExpireWithinTheBudgetLeastRecentlyUsedFirst)
{
    const int numTiles = 6;
    vrn::ref_ptr<vrn::Group> row = new vrn::Group;
    std::vector<vrn::ref_ptr<vrn::PagedLOD>> tiles;
    for (int k = 0; k < numTiles; ++k)
    {
        const std::string name = "fine" + std::to_string(k);
        tiles.push_back(makeTile(40.0f * k, 0, name));
        row->addChild(tiles.back().get());
        _loader->add(name, fineQuad(40.0f * k, 0));
    }
    _view->setSceneData(row.get());
    ASSERT_TRUE(_pager->startThreads(2));

    lookAt(0, 0);
    settle();
    ASSERT_EQ(tiles[0]->getNumChildren(), 2u);
    const std::size_t tileBytes = _pager->getResidentBytes();
    ASSERT_GT(tileBytes, 0u);
    // Room for two fine tiles and a half.
    _pager->setTargetMaximumBytes(tileBytes * 5 / 2);

    for (int k = 1; k < numTiles; ++k)
    {
        lookAt(40.0f * k, 0);
        settle();
        EXPECT_LE(_pager->getResidentBytes(), _pager->getTargetMaximumBytes()) << "at tile " << k;
        EXPECT_EQ(tiles[k]->getNumChildren(), 2u) << "the tile in view is loaded, at tile " << k;
        EXPECT_TRUE(drew(tiles[k]->getChild(1)));
        // The one seen just before stays; the older ones went.
        EXPECT_EQ(tiles[k - 1]->getNumChildren(), 2u) << "at tile " << k;
        for (int j = 0; j + 1 < k; ++j)
            EXPECT_EQ(tiles[j]->getNumChildren(), 1u) << "tile " << j << " at tile " << k;
    }
    EXPECT_EQ(_pager->getStatistics().numExpired, unsigned(numTiles - 2));
    EXPECT_EQ(_pager->getNumResidentChildren(), 2u);

    // Coming back loads the tile again.
    lookAt(0, 0);
    settle();
    EXPECT_EQ(tiles[0]->getNumChildren(), 2u);
    EXPECT_EQ(_loader->reads("fine0"), 2);
}

TEST_F(PagerTest, TilesInUseStayOverTheBudgetAndHoldBackNewLoads)
{
    vrn::ref_ptr<vrn::Group> row = new vrn::Group;
    vrn::ref_ptr<vrn::PagedLOD> first = makeTile(0, 0, "a");
    vrn::ref_ptr<vrn::PagedLOD> second = makeTile(40, 0, "b");
    row->addChild(first.get());
    row->addChild(second.get());
    _loader->add("a", fineQuad(0, 0));
    _loader->add("b", fineQuad(40, 0));
    _view->setSceneData(row.get());
    _pager->setTargetMaximumBytes(1);
    ASSERT_TRUE(_pager->startThreads(1));

    lookAt(0, 0);
    settle();
    EXPECT_EQ(first->getNumChildren(), 2u);
    EXPECT_GT(_pager->getResidentBytes(), _pager->getTargetMaximumBytes());

    // Seen from between the two, both are near enough for their fine level: the first stays, in
    // use, and the second is not read while the budget is full.
    _view->getCamera()->setViewMatrixAsLookAt(vrn::Vec3d(20, 0, 60), vrn::Vec3d(20, 0, 0),
                                              vrn::Vec3d(0, 1, 0));
    for (vrn::PagedLOD* tile : {first.get(), second.get()})
        tile->setRange(1, 0.0f, 100.0f), tile->setRange(0, 100.0f, 1e9f);
    settle();
    EXPECT_EQ(first->getNumChildren(), 2u);
    EXPECT_EQ(second->getNumChildren(), 1u);
    EXPECT_EQ(_loader->reads("b"), 0);
    EXPECT_TRUE(_pager->isIdle());

    // Once the first falls out of use it goes, and the second comes in its place.
    lookAt(40, 0);
    settle();
    EXPECT_EQ(first->getNumChildren(), 1u);
    EXPECT_EQ(second->getNumChildren(), 2u);
}

TEST_F(PagerTest, ExpiringATileTakesWhatWasMergedBelowIt)
{
    // A tile whose fine child is a group of four tiles, each with a fine child of its own.
    vrn::ref_ptr<vrn::PagedLOD> parent = makeTile(0, 0, "quad");
    parent->setRange(0, 12.0f, 1e9f);
    parent->setRange(1, 0.0f, 12.0f);
    _loader->add(
        "quad",
        []() -> vrn::ref_ptr<vrn::Node>
        {
            vrn::ref_ptr<vrn::Group> group = new vrn::Group;
            for (int i = 0; i < 4; ++i)
                group->addChild(
                    makeTile(i % 2 ? 2.5f : -2.5f, i / 2 ? 2.5f : -2.5f, "leaf" + std::to_string(i)).get());
            return group;
        });
    for (int i = 0; i < 4; ++i)
        _loader->add("leaf" + std::to_string(i), fineQuad(i % 2 ? 2.5f : -2.5f, i / 2 ? 2.5f : -2.5f));
    _view->setSceneData(parent.get());
    ASSERT_TRUE(_pager->startThreads(2));

    lookAt(0, 0);
    settle();
    ASSERT_EQ(parent->getNumChildren(), 2u);
    EXPECT_EQ(_pager->getNumResidentChildren(), 5u);

    // From far away only the coarse level is used; with no budget everything merged goes.
    _pager->setTargetMaximumBytes(0);
    _view->getCamera()->setViewMatrixAsLookAt(vrn::Vec3d(0, 0, 100), vrn::Vec3d(0, 0, 0),
                                              vrn::Vec3d(0, 1, 0));
    settle();
    EXPECT_EQ(parent->getNumChildren(), 1u);
    EXPECT_EQ(_pager->getNumResidentChildren(), 0u);
    EXPECT_EQ(_pager->getResidentBytes(), 0u);
    EXPECT_EQ(_pager->getStatistics().numExpired, 1u);
}

TEST_F(PagerTest, TilesThatArriveWithNothingToDrawBringTheirFirstLevelAlong)
{
    // The finer child is a group of four tiles that only name their geometry's files.
    vrn::ref_ptr<vrn::PagedLOD> parent = makeTile(0, 0, "quad");
    parent->setRange(0, 12.0f, 1e9f);
    parent->setRange(1, 0.0f, 12.0f);
    _loader->add("quad",
                 []() -> vrn::ref_ptr<vrn::Node>
                 {
                     vrn::ref_ptr<vrn::Group> group = new vrn::Group;
                     for (int i = 0; i < 4; ++i)
                     {
                         vrn::ref_ptr<vrn::PagedLOD> plod = new vrn::PagedLOD;
                         plod->setCenter(vrn::Vec3f(i % 2 ? 2.5f : -2.5f, i / 2 ? 2.5f : -2.5f, 0.0f));
                         plod->setRadius(4.0f);
                         plod->setRange(0, 0.0f, 1e9f);
                         plod->setFileName(0, "leaf" + std::to_string(i));
                         group->addChild(plod.get());
                     }
                     return group;
                 });
    for (int i = 0; i < 4; ++i)
        _loader->add("leaf" + std::to_string(i), fineQuad(i % 2 ? 2.5f : -2.5f, i / 2 ? 2.5f : -2.5f));
    _view->setSceneData(parent.get());
    ASSERT_TRUE(_pager->startThreads(2));
    lookAt(0, 0);

    // Every frame draws something: the coarse quad until the four tiles come, with their quads.
    for (int i = 0; i < 10; ++i)
    {
        frame();
        EXPECT_GT(_view->getCullVisitor()->getNumberOfRenderLeaves(), 0u) << "frame " << i;
        _pager->waitForLoads();
    }
    ASSERT_EQ(parent->getNumChildren(), 2u);
    EXPECT_EQ(_view->getCullVisitor()->getNumberOfRenderLeaves(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(_loader->reads("leaf" + std::to_string(i)), 1);
    EXPECT_EQ(_pager->getStatistics().numMerged, 1u);
}

TEST_F(PagerTest, AMissingFileIsReadOnceWhileTheViewAsksForIt)
{
    vrn::ref_ptr<vrn::PagedLOD> tile = makeTile(0, 0, "missing");
    _view->setSceneData(tile.get());
    ASSERT_TRUE(_pager->startThreads(1));
    vrnTest::NotifyCapture capture(vrn::WARN);

    lookAt(0, 0);
    for (int i = 0; i < 5; ++i)
        settle();
    EXPECT_EQ(_loader->reads("missing"), 1);
    EXPECT_EQ(tile->getNumChildren(), 1u);
    EXPECT_TRUE(drew(tile->getChild(0)));
    EXPECT_TRUE(capture.contains("could not load 'missing'"));
    EXPECT_EQ(_pager->getStatistics().numFailed, 1u);

    // Once the view has looked away, a later look tries again.
    lookAt(500, 0);
    settle();
    lookAt(0, 0);
    settle();
    EXPECT_EQ(_loader->reads("missing"), 2);
}

TEST_F(PagerTest, RequestsTheViewNoLongerMakesAreForgottenBeforeTheyAreRead)
{
    vrn::ref_ptr<vrn::PagedLOD> tile = makeTile(0, 0, "fine");
    _view->setSceneData(tile.get());
    _loader->add("fine", fineQuad(0, 0));

    // No thread yet: the request waits.
    lookAt(0, 0);
    frame();
    EXPECT_EQ(_pager->getNumRequestsOutstanding(), 1u);
    lookAt(500, 0);
    frame();
    frame();
    EXPECT_EQ(_pager->getNumRequestsOutstanding(), 0u);

    ASSERT_TRUE(_pager->startThreads(1));
    settle();
    EXPECT_EQ(_loader->reads("fine"), 0);
    EXPECT_EQ(tile->getNumChildren(), 1u);
}

} // namespace
