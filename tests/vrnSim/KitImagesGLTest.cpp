// What the kits draw, compared with pictures accepted by eye: one row per kit, each naming its
// expected image under tests/data/ and how far a run may stray from it. A failing run writes the
// actual picture under the build's tests/output/; scripts/accept-images.sh copies it over the
// expected one once it is judged right.

#include <vrnSim/ColorRange.h>
#include <vrnSim/Impostor.h>
#include <vrnSim/LightPoint.h>
#include <vrnSim/LightPointNode.h>
#include <vrnSim/OverlayNode.h>
#include <vrnSim/ScalarBar.h>
#include <vrnSim/SphereSegment.h>

#include "HeadlessTest.h"
#include "ImageCompare.h"
#include "RenderHarness.h"
#include "Scenes.h"

#include <vrnUtil/SceneView.h>

#include <vrn/Group.h>
#include <vrn/StateSet.h>
#include <vrn/Texture2D.h>

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>

namespace
{

const vrn::Vec4f BLACK(0, 0, 0, 1);

vrn::ref_ptr<vrn::Image> lightPoints(vrn::GraphicsContext* context)
{
    // Three lights 10 units down −Z, large enough to be drawn as discs: a white, an additive red
    // and a green one whose lobe faces the eye.
    vrn::ref_ptr<vrnSim::LightPointNode> node = new vrnSim::LightPointNode;
    vrnSim::LightPoint white(vrn::Vec3f(-2, 1.5f, -10), vrn::Vec4f(1, 1, 1, 1));
    white._radius = 0.6f;
    node->addLightPoint(white);
    vrnSim::LightPoint red(vrn::Vec3f(2, 1.5f, -10), vrn::Vec4f(1, 0, 0, 1));
    red._radius = 0.4f;
    red._blendingMode = vrnSim::LightPoint::ADDITIVE;
    node->addLightPoint(red);
    vrnSim::LightPoint green(vrn::Vec3f(0, -2, -10), vrn::Vec4f(0, 1, 0, 1));
    green._radius = 0.8f;
    green._sector = new vrnSim::DirectionalSector(vrn::Vec3f(0, 0, 1), 0.5f, 0.5f, 0.0f, 0.1f);
    node->addLightPoint(green);
    return vrnTest::renderScene(context, node.get(), vrn::Matrixd(),
                                vrn::Matrixd::perspective(45.0, 1.0, 1.0, 100.0));
}

vrn::ref_ptr<vrn::Image> sphereSegment(vrn::GraphicsContext* context)
{
    // A quarter turn of azimuth and 60° of elevation, every part drawn, seen from above at a slant.
    vrn::ref_ptr<vrnSim::SphereSegment> seg =
        new vrnSim::SphereSegment(vrn::Vec3f(0, 0, 0), 1.0f, -0.7853982f, 0.7853982f, 0.0f, 1.0471976f, 16);
    seg->setSurfaceColor(vrn::Vec4f(1, 0, 0, 0.5f));
    seg->setSideColor(vrn::Vec4f(0, 1, 0, 0.5f));
    seg->setSpokeColor(vrn::Vec4f(0, 0, 1, 1));
    seg->setEdgeLineColor(vrn::Vec4f(1, 1, 0, 1));
    seg->setDrawMask(vrnSim::SphereSegment::ALL);
    return vrnTest::renderScene(
        context, seg.get(),
        vrn::Matrixd::lookAt(vrn::Vec3d(0, -1.6, 2.2), vrn::Vec3d(0, 0.4, 0.3), vrn::Vec3d(0, 0, 1)),
        vrn::Matrixd::perspective(40.0, 1.0, 1.0, 20.0));
}

vrn::ref_ptr<vrn::Image> overlayDrape(vrn::GraphicsContext* context)
{
    // A red square and a blue stripe draped over a grey ground, seen from above at a slant through
    // the perspective view-dependent overlay, whose warp gives the near rows more texels. The
    // technique takes the ground's colour from its base texture (unit 0), so the ground has one.
    vrn::ref_ptr<vrnSim::OverlayNode> overlay =
        new vrnSim::OverlayNode(vrnSim::OverlayNode::VIEW_DEPENDENT_WITH_PERSPECTIVE_OVERLAY);
    overlay->setOverlayTextureSizeHint(256);
    vrn::ref_ptr<vrn::Geode> ground = vrnTest::makeSquare(10.0f, 0.0f, vrn::Vec4f(0.5f, 0.5f, 0.5f, 1.0f));
    vrn::ref_ptr<vrn::Image> grey = new vrn::Image;
    grey->allocateImage(1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    grey->data()[0] = grey->data()[1] = grey->data()[2] = 128;
    grey->data()[3] = 255;
    vrn::ref_ptr<vrn::Texture2D> base = new vrn::Texture2D(grey.get());
    base->setFilter(vrn::Texture::MIN_FILTER, vrn::Texture::NEAREST);
    base->setFilter(vrn::Texture::MAG_FILTER, vrn::Texture::NEAREST);
    ground->getOrCreateStateSet()->setTextureAttributeAndModes(0, base.get());
    overlay->addChild(ground.get());
    vrn::ref_ptr<vrn::Group> picture = new vrn::Group;
    // An invisible (alpha 0) sheet wider than the view widens the overlay's bound, so the fit has
    // something to cut.
    picture->addChild(vrnTest::makeSquare(50.0f, 0.0f, vrn::Vec4f(0.0f, 0.0f, 1.0f, 0.0f)).get());
    vrn::ref_ptr<vrn::Geode> red = vrnTest::makeSquare(3.0f, 0.0f, vrn::Vec4f(1.0f, 0.0f, 0.0f, 1.0f));
    red->getOrCreateStateSet()->setMode(GL_DEPTH_TEST, vrn::StateAttribute::OFF);
    red->getOrCreateStateSet()->setRenderBinDetails(1, "RenderBin");
    picture->addChild(red.get());
    vrn::ref_ptr<vrn::Geode> stripe = vrnTest::makeQuad(
        {vrn::Vec3f(-8, 5, 0), vrn::Vec3f(8, 5, 0), vrn::Vec3f(8, 6, 0), vrn::Vec3f(-8, 6, 0)},
        vrn::Vec4f(0.0f, 0.3f, 1.0f, 1.0f));
    stripe->getOrCreateStateSet()->setMode(GL_DEPTH_TEST, vrn::StateAttribute::OFF);
    stripe->getOrCreateStateSet()->setRenderBinDetails(1, "RenderBin");
    picture->addChild(stripe.get());
    overlay->setOverlaySubgraph(picture.get());

    vrn::ref_ptr<vrn::Group> root = new vrn::Group;
    root->getOrCreateStateSet()->setMode(GL_LIGHTING, vrn::StateAttribute::OFF);
    root->addChild(overlay.get());

    vrn::ref_ptr<vrnUtil::SceneView> view = new vrnUtil::SceneView(context);
    view->setSceneData(root.get());
    view->getCamera()->setViewport(0, 0, context->getWidth(), context->getHeight());
    view->getCamera()->setClearColor(BLACK);
    view->getCamera()->setViewMatrixAsLookAt(vrn::Vec3d(0, -20, 16), vrn::Vec3d(0, 0, 0),
                                             vrn::Vec3d(0, 1, 0));
    view->getCamera()->setProjectionMatrixAsPerspective(45.0, 1.0, 1.0, 200.0);
    view->setComputeNearFarMode(vrnUtil::CullVisitor::COMPUTE_NEAR_FAR_USING_BOUNDING_VOLUMES);
    view->frame(0.0);
    return view->readImage();
}

vrn::ref_ptr<vrn::Image> scalarBar(vrn::GraphicsContext* context)
{
    // The sixteen cells of a bar over the default colour range, without texts: their glyphs would
    // come from whatever fonts the machine has.
    vrn::ref_ptr<vrnSim::ScalarBar> bar =
        new vrnSim::ScalarBar(16, 0, new vrnSim::ColorRange(0, 1), "", vrnSim::ScalarBar::HORIZONTAL, 0.25f,
                              new vrnSim::ScalarBar::ScalarPrinter);
    return vrnTest::renderScene(context, bar.get(), vrn::Matrixd(),
                                vrn::Matrixd::ortho(-0.1, 1.1, -0.5, 0.7, -1.0, 1.0));
}

vrn::ref_ptr<vrn::Image> impostor(vrn::GraphicsContext* context)
{
    // A board, red and green under a blue bar, far enough away that its impostor's sprite stands
    // in for it: a flipped, mirrored or shifted sprite shows at once.
    vrn::ref_ptr<vrn::Geode> board = new vrn::Geode;
    auto part = [&board](float x0, float x1, float y0, float y1, const vrn::Vec4f& color)
    {
        vrn::ref_ptr<vrn::Geode> quad = vrnTest::makeQuad(
            {vrn::Vec3f(x0, y0, 0), vrn::Vec3f(x1, y0, 0), vrn::Vec3f(x1, y1, 0), vrn::Vec3f(x0, y1, 0)},
            color);
        board->addDrawable(quad->getDrawable(0));
    };
    part(-2, 0, -2, 1, vrn::Vec4f(1, 0, 0, 1));
    part(0, 2, -2, 1, vrn::Vec4f(0, 1, 0, 1));
    part(-2, 2, 1, 2, vrn::Vec4f(0, 0, 1, 1));
    vrn::ref_ptr<vrnSim::Impostor> node = new vrnSim::Impostor;
    node->addChild(board.get(), 0.0f, 1e7f);
    node->setImpostorThreshold(20.0f);
    return vrnTest::renderScene(
        context, node.get(),
        vrn::Matrixd::lookAt(vrn::Vec3d(8, 0, 39), vrn::Vec3d(0, 0, 0), vrn::Vec3d(0, 1, 0)),
        vrn::Matrixd::perspective(10.0, 1.0, 1.0, 200.0), vrn::Vec4f(0.1f, 0.1f, 0.1f, 1.0f));
}

struct Row
{
    const char* name;
    std::function<vrn::ref_ptr<vrn::Image>(vrn::GraphicsContext*)> render;
    const char* expected;
    vrnTest::ImageThresholds thresholds;
};

// Thresholds in 0..255 per channel. llvmpipe rasterises the same way on every CPU, but its
// shading arithmetic follows the vector width it finds, so colours may move by a step or two and a
// pixel on an edge may fall to the other side; the maxima allow such a pixel, the means no more
// than a handful of them.
const Row ROWS[] = {
    // Point sprites cover their disc by a smooth fall-off: the rim's pixels move most.
    {"light points", lightPoints, "vrnSim/kits/light-points.png", {96.0f, 1.0f}},
    // Blended surfaces and lines over each other: a line pixel can hop onto its neighbour.
    {"sphere segment", sphereSegment, "vrnSim/kits/sphere-segment.png", {160.0f, 1.5f}},
    // The drape is a texture lookup through a warp: texel filtering at the colour edges varies.
    {"overlay drape", overlayDrape, "vrnSim/kits/overlay-drape.png", {128.0f, 1.5f}},
    // Flat quads only: exact up to the colour interpolation within a cell.
    {"scalar bar", scalarBar, "vrnSim/kits/scalar-bar.png", {8.0f, 0.25f}},
    // A resampled picture: the sprite's edges are filtered, and its texel grid may shift by one.
    {"impostor", impostor, "vrnSim/kits/impostor.png", {128.0f, 1.5f}},
};

void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.name;
}

class KitImagesGLTest : public vrnTest::HeadlessTest, public ::testing::WithParamInterface<Row>
{
};

TEST_P(KitImagesGLTest, DrawsItsPicture)
{
    const Row& row = GetParam();
    vrn::ref_ptr<vrn::Image> image = row.render(context());
    ASSERT_TRUE(image.valid());
    EXPECT_TRUE(vrnTest::compareToExpectedImage(*image, row.expected, row.thresholds));
}

std::string rowName(const ::testing::TestParamInfo<Row>& info)
{
    std::string name;
    for (const char* c = info.param.name; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Kits, KitImagesGLTest, ::testing::ValuesIn(ROWS), rowName);

} // namespace
