// A draped overlay over a terrain database read from a raster: one picture across the tiles, with
// no seam showing where they meet.

#include "FinestTiles.h"
#include "HeadlessTest.h"
#include "RasterFiles.h"
#include "Scenes.h"

#include <vrnSim/OverlayNode.h>

#include <vrn/StateSet.h>
#include <vrnDB/Options.h>
#include <vrnDB/ReadFile.h>
#include <vrnUtil/SceneView.h>

#include <gtest/gtest.h>

#include <cmath>

namespace
{

class TiledTerrainKitsGLTest : public vrnTest::HeadlessTest
{
public:
    TiledTerrainKitsGLTest() : HeadlessTest(128, 128) {}

protected:
    vrnTest::TemporaryFolder _folder{"tiled-overlay"};
};

TEST_F(TiledTerrainKitsGLTest, OverlayDrapesAcrossTileSeams)
{
    // 64 x 64 cells of 2 m with hills, tiles of 16 cells: seams every 32 m, three of them each way
    // under the overlay. The world sits at projected coordinates, so the tiles stand under
    // transforms of their own.
    vrnTest::RasterDescription raster;
    raster.width = raster.height = 64;
    raster.geoTransform[0] = 500000.0;
    raster.geoTransform[1] = 2.0;
    raster.geoTransform[3] = 5000128.0;
    raster.geoTransform[5] = -2.0;
    raster.surface = [](double x, double y)
    { return 100.0 + 5.0 * std::sin((x - 500000.0) / 13.0) * std::cos((y - 5000000.0) / 17.0); };
    ASSERT_TRUE(vrnTest::writeRaster(_folder.file("hills.tif"), raster));
    vrn::ref_ptr<vrnDB::Options> options = new vrnDB::Options("tileSize=16");
    vrn::ref_ptr<vrn::Node> root = vrnDB::readNodeFile(_folder.file("hills.tif"), options.get());
    ASSERT_TRUE(root.valid());
    vrn::ref_ptr<vrn::Group> terrain = new vrn::Group;
    vrnTest::addFinestTiles(*root, *terrain);
    ASSERT_EQ(terrain->getNumChildren(), 16u);

    // A yellow sheet over most of the terrain, drawn into the overlay from above the hills.
    vrn::ref_ptr<vrnSim::OverlayNode> overlay = new vrnSim::OverlayNode;
    overlay->setOverlayTextureSizeHint(512);
    overlay->setTexEnvMode(GL_REPLACE);
    overlay->addChild(terrain.get());
    overlay->setOverlaySubgraph(
        vrnTest::makeQuad({vrn::Vec3f(500014, 5000014, 120), vrn::Vec3f(500114, 5000014, 120),
                           vrn::Vec3f(500114, 5000114, 120), vrn::Vec3f(500014, 5000114, 120)},
                          vrn::Vec4f(1.0f, 0.9f, 0.0f, 1.0f))
            .get());
    vrn::ref_ptr<vrn::Group> scene = new vrn::Group;
    scene->getOrCreateStateSet()->setMode(GL_LIGHTING, vrn::StateAttribute::OFF);
    scene->addChild(overlay.get());

    vrn::ref_ptr<vrnUtil::SceneView> view = new vrnUtil::SceneView(context());
    view->setSceneData(scene.get());
    view->getCamera()->setViewport(0, 0, width(), height());
    view->getCamera()->setClearColor(vrn::Vec4f(0, 0, 0, 1));
    // Straight down onto the middle: the sheet fills the central three quarters of the picture.
    const vrn::Vec3d centre(500064.0, 5000064.0, 100.0);
    view->getCamera()->setViewMatrixAsLookAt(centre + vrn::Vec3d(0, 0, 110), centre, vrn::Vec3d(0, 1, 0));
    view->getCamera()->setProjectionMatrixAsPerspective(60.0, 1.0, 1.0, 1000.0);
    view->setComputeNearFarMode(vrnUtil::CullVisitor::COMPUTE_NEAR_FAR_USING_BOUNDING_VOLUMES);
    view->frame(0.0);
    vrn::ref_ptr<vrn::Image> image = view->readImage();
    ASSERT_TRUE(image.valid());

    // Every pixel of the central half is the sheet's yellow: a seam would show the terrain's own
    // colour, or the clear colour, in a line of pixels.
    unsigned int notYellow = 0;
    for (int t = 32; t < 96; ++t)
        for (int s = 32; s < 96; ++s)
        {
            const unsigned char* p = image->data(s, t);
            if (!(p[0] > 230 && p[1] > 200 && p[2] < 40)) ++notYellow;
        }
    EXPECT_EQ(notYellow, 0u);

    // The corners of the picture lie outside the sheet and show the terrain.
    const unsigned char* corner = image->data(2, 2);
    EXPECT_FALSE(corner[0] > 230 && corner[1] > 200 && corner[2] < 40);
}

} // namespace
