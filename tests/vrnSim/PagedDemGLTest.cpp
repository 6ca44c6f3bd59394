#include "HeadlessTest.h"
#include "ImageCompare.h"
#include "RasterFiles.h"

#include <vrnSim/DatabaseCacheReadCallback.h>

#include <vrnUtil/DatabasePager.h>
#include <vrnUtil/SceneView.h>

#include <vrnDB/Options.h>
#include <vrnDB/ReadFile.h>

#include <gtest/gtest.h>

#include <cmath>

namespace
{

class PagedDemGLTest : public vrnTest::HeadlessTest
{
protected:
    vrnTest::TemporaryFolder _folder{"paged-dem"};
};

TEST_F(PagedDemGLTest, ADemRendersOnceItsTilesArrive)
{
    // 129 x 129 cells of 30 m on a projected grid: a hill in the middle of a tilted plane.
    vrnTest::RasterDescription raster;
    raster.width = raster.height = 129;
    raster.surface = [](double x, double y)
    {
        const double dx = x - 501935.0, dy = y - 4998065.0;
        return 300.0 + 0.02 * dx + 400.0 * std::exp(-(dx * dx + dy * dy) / 2.0e6);
    };
    ASSERT_TRUE(vrnTest::writeRaster(_folder.file("hill.tif"), raster));
    // Tiles of 32 cells: three levels, each tile naming everything it needs in its file name.
    vrn::ref_ptr<vrnDB::Options> options = new vrnDB::Options("tileSize=32");
    vrn::ref_ptr<vrn::Node> scene = vrnDB::readNodeFile(_folder.file("hill.tif"), options.get());
    ASSERT_TRUE(scene.valid());

    vrn::ref_ptr<vrnSim::DatabaseCacheReadCallback> cache = new vrnSim::DatabaseCacheReadCallback;
    vrn::ref_ptr<vrnUtil::DatabasePager> pager = new vrnUtil::DatabasePager(cache->createPagerLoader().get());
    vrn::ref_ptr<vrnUtil::SceneView> view = new vrnUtil::SceneView(context());
    view->setSceneData(scene.get());
    view->setDatabasePager(pager.get());
    view->setComputeNearFarMode(vrnUtil::CullVisitor::COMPUTE_NEAR_FAR_USING_BOUNDING_VOLUMES);
    view->getCamera()->setClearColor(vrn::Vec4f(0, 0, 0, 1));
    // Straight down onto the middle, low enough for the terrain to fill the window.
    const vrn::Vec3d centre(501935.0, 4998065.0, 0.0);
    view->getCamera()->setViewMatrixAsLookAt(centre + vrn::Vec3d(0, 0, 1200), centre, vrn::Vec3d(0, 1, 0));
    view->getCamera()->setProjectionMatrixAsPerspective(60.0, 1.0, 1.0, 10000.0);

    // Nothing is read until the pager's threads run: the root only names its tiles.
    view->frame();
    vrn::ref_ptr<vrn::Image> before = view->readImage();
    ASSERT_TRUE(before.valid());
    EXPECT_EQ(vrnTest::countPixelsBrighter(*before, 20), 0u);

    ASSERT_TRUE(pager->startThreads(2));
    for (int i = 0; i < 50 && !(i > 0 && pager->isIdle()); ++i)
    {
        view->frame();
        pager->waitForLoads();
    }
    view->frame();
    pager->stopThreads();
    EXPECT_TRUE(pager->isIdle());
    EXPECT_EQ(pager->getStatistics().numFailed, 0u);
    EXPECT_GT(pager->getStatistics().numMerged, 1u);
    vrn::ref_ptr<vrn::Image> after = view->readImage();
    ASSERT_TRUE(after.valid());
    // Terrain everywhere: every pixel is lit by some colour of the height ramp.
    EXPECT_EQ(vrnTest::countPixelsBrighter(*after, 20), unsigned(width() * height()));
}

} // namespace
