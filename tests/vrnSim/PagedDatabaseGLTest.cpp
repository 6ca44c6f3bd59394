#include "HeadlessTest.h"
#include "ImageCompare.h"
#include "TerrainTiles.h"

#include <vrnSim/DatabaseCacheReadCallback.h>
#include <vrnSim/HeightAboveTerrain.h>

#include <vrnUtil/DatabasePager.h>
#include <vrnUtil/SceneView.h>

#include <vrn/Array.h>
#include <vrn/Geode.h>
#include <vrn/Geometry.h>
#include <vrn/Group.h>
#include <vrn/PagedLOD.h>
#include <vrn/PrimitiveSet.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{

// A quadtree over [0, 100]², three levels deep, each level in a colour of its own: the coarsest
// red, then green, the finest blue. Every tile is a flat quad at z = 0 under a PagedLOD whose finer
// range names the file of its four children; from anywhere within 1000 the finer level is wanted.
const int numLevels = 3;
const vrn::Vec4f levelColours[numLevels] = {vrn::Vec4f(1, 0, 0, 1), vrn::Vec4f(0, 1, 0, 1),
                                            vrn::Vec4f(0, 0, 1, 1)};

std::string childrenFile(int level, int x, int y)
{
    return "tile_" + std::to_string(level) + "_" + std::to_string(x) + "_" + std::to_string(y) + ".vrns";
}

vrn::ref_ptr<vrn::Geode> makeQuad(float x0, float y0, float size, const vrn::Vec4f& colour)
{
    vrn::ref_ptr<vrn::Vec3Array> vertices = new vrn::Vec3Array;
    vertices->push_back(vrn::Vec3f(x0, y0, 0));
    vertices->push_back(vrn::Vec3f(x0 + size, y0, 0));
    vertices->push_back(vrn::Vec3f(x0 + size, y0 + size, 0));
    vertices->push_back(vrn::Vec3f(x0, y0 + size, 0));
    vrn::ref_ptr<vrn::Vec4Array> colours = new vrn::Vec4Array;
    colours->push_back(colour);
    vrn::ref_ptr<vrn::Geometry> geometry = new vrn::Geometry;
    geometry->setVertexArray(vertices.get());
    geometry->setColorArray(colours.get(), vrn::Geometry::BIND_OVERALL);
    geometry->addPrimitiveSet(new vrn::DrawArrays(GL_QUADS, 0, 4));
    vrn::ref_ptr<vrn::Geode> geode = new vrn::Geode;
    geode->addDrawable(geometry.get());
    return geode;
}

/// Tile (x, y) of a level, and the files below it, written into dir.
vrn::ref_ptr<vrn::PagedLOD> writeTile(const std::string& dir, int level, int x, int y)
{
    const float size = 100.0f / float(1 << level);
    vrn::ref_ptr<vrn::PagedLOD> plod = new vrn::PagedLOD;
    plod->setCenter(vrn::Vec3f((x + 0.5f) * size, (y + 0.5f) * size, 0));
    plod->setRadius(size * 0.75f);
    const bool finest = level + 1 == numLevels;
    plod->addChild(makeQuad(x * size, y * size, size, levelColours[level]).get(), finest ? 0.0f : 1000.0f,
                   1e9f);
    if (!finest)
    {
        vrn::ref_ptr<vrn::Group> children = new vrn::Group;
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i)
                children->addChild(writeTile(dir, level + 1, 2 * x + i, 2 * y + j).get());
        EXPECT_TRUE(vrnDB::writeNodeFile(*children, dir + "/" + childrenFile(level, x, y)));
        plod->setRange(1, 0.0f, 1000.0f);
        plod->setFileName(1, childrenFile(level, x, y));
    }
    return plod;
}

class PagedDatabaseGLTest : public vrnTest::HeadlessTest
{
protected:
    void SetUp() override
    {
        HeadlessTest::SetUp();
        if (IsSkipped()) return;
        std::string pattern = (std::filesystem::temp_directory_path() / "vrnsim-paged-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        _dir = pattern;
        vrn::ref_ptr<vrn::PagedLOD> root = writeTile(_dir, 0, 0, 0);
        ASSERT_TRUE(vrnDB::writeNodeFile(*root, _dir + "/root.vrns"));

        vrnDB::Registry* registry = vrnDB::Registry::instance();
        vrn::ref_ptr<vrnDB::ReaderWriter> native = registry->getReaderWriterForExtension("vrns");
        ASSERT_TRUE(native.valid());
        _reader = new vrnTest::CountingNativeReader(native.get());
        registry->addReaderWriter(_reader.get());

        _scene = vrnDB::readNodeFile(_dir + "/root.vrns");
        ASSERT_TRUE(_scene.valid());

        _cache = new vrnSim::DatabaseCacheReadCallback;
        _pager = new vrnUtil::DatabasePager(_cache->createPagerLoader().get());
        _view = new vrnUtil::SceneView(context());
        _view->setSceneData(_scene.get());
        _view->setDatabasePager(_pager.get());
        // Straight down onto the middle, near enough for the square to fill the window.
        _view->getCamera()->setViewMatrixAsLookAt(vrn::Vec3d(50, 50, 80), vrn::Vec3d(50, 50, 0),
                                                  vrn::Vec3d(0, 1, 0));
        _view->getCamera()->setProjectionMatrixAsPerspective(60.0, 1.0, 1.0, 1000.0);
    }

    void TearDown() override
    {
        if (_pager) _pager->stopThreads();
        _view = nullptr;
        _pager = nullptr;
        _cache = nullptr;
        _scene = nullptr;
        if (_reader) vrnDB::Registry::instance()->removeReaderWriter(_reader.get());
        std::error_code ec;
        if (!_dir.empty()) std::filesystem::remove_all(_dir, ec);
        HeadlessTest::TearDown();
    }

    /// Frames until the pager has nothing left to do; the number of frames it took.
    int settle()
    {
        int frames = 0;
        while (frames < 50)
        {
            _view->frame();
            ++frames;
            _pager->waitForLoads();
            if (_pager->isIdle()) break;
        }
        _view->frame();
        return frames + 1;
    }

    void expectAll(const vrn::Vec4f& colour)
    {
        vrn::ref_ptr<vrn::Image> image = _view->readImage();
        ASSERT_TRUE(image.valid());
        const vrn::Vec4f mean = vrnTest::meanColor(*image);
        EXPECT_NEAR(mean.r(), colour.r(), 0.01f);
        EXPECT_NEAR(mean.g(), colour.g(), 0.01f);
        EXPECT_NEAR(mean.b(), colour.b(), 0.01f);
    }

    std::string _dir;
    vrn::ref_ptr<vrnTest::CountingNativeReader> _reader;
    vrn::ref_ptr<vrn::Node> _scene;
    vrn::ref_ptr<vrnSim::DatabaseCacheReadCallback> _cache;
    vrn::ref_ptr<vrnUtil::DatabasePager> _pager;
    vrn::ref_ptr<vrnUtil::SceneView> _view;
};

TEST_F(PagedDatabaseGLTest, RendersTheFinestTilesOnceTheyHaveArrived)
{
    // Before any thread runs, the coarsest tile is what there is to draw.
    _view->frame();
    expectAll(levelColours[0]);

    ASSERT_TRUE(_pager->startThreads(2));
    const int frames = settle();
    EXPECT_LE(frames, 2 * numLevels + 2);
    expectAll(levelColours[numLevels - 1]);
    // One file of children per tile above the finest level: 1 + 4.
    EXPECT_EQ(_reader->totalLoads() - _reader->loads("root.vrns"), 5);
    EXPECT_EQ(_pager->getStatistics().numMerged, 5u);
}

TEST_F(PagedDatabaseGLTest, QueriesAndThePagerLoadEachTileOnceBetweenThem)
{
    // A query first reaches the finest tiles under one corner, through the shared cache...
    vrnSim::HeightAboveTerrain hat;
    hat.setDatabaseCacheReadCallback(_cache.get());
    hat.addPoint(vrn::Vec3d(10, 10, 30));
    hat.computeIntersections(_scene.get());
    EXPECT_NEAR(hat.getHeightAboveTerrain(0), 30.0, 1e-4);
    EXPECT_EQ(_reader->loads(childrenFile(0, 0, 0)), 1);
    EXPECT_EQ(_reader->loads(childrenFile(1, 0, 0)), 1);

    // ... then the pager takes those from the cache and reads only the rest.
    ASSERT_TRUE(_pager->startThreads(2));
    settle();
    expectAll(levelColours[numLevels - 1]);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            EXPECT_EQ(_reader->loads(childrenFile(1, x, y)), 1) << x << ", " << y;
    EXPECT_EQ(_reader->loads(childrenFile(0, 0, 0)), 1);

    // With the tiles in the scene, queries anywhere read nothing more.
    const int before = _reader->totalLoads();
    {
        vrnUtil::DatabasePager::QueryLock lock(*_pager);
        hat.addPoint(vrn::Vec3d(90, 90, 5));
        hat.computeIntersections(_scene.get());
    }
    EXPECT_NEAR(hat.getHeightAboveTerrain(1), 5.0, 1e-4);
    EXPECT_EQ(_reader->totalLoads(), before);
}

} // namespace
