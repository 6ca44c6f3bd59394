#include <vrnSim/OverlayNode.h>

#include "HeadlessTest.h"
#include "ImageCompare.h"
#include "Scenes.h"

#include <vrnUtil/SceneView.h>

#include <vrn/Array.h>
#include <vrn/Geode.h>
#include <vrn/Geometry.h>
#include <vrn/PrimitiveSet.h>
#include <vrn/StateSet.h>

#include <gtest/gtest.h>

namespace
{

class OverlayNodeGLTest : public vrnTest::HeadlessTest
{
public:
    OverlayNodeGLTest() : HeadlessTest(64, 64) {}
};

bool isRed(const vrn::Vec4f& c)
{
    return c.r() > 0.8f && c.g() < 0.2f && c.b() < 0.2f;
}

bool isGrey(const vrn::Vec4f& c)
{
    return c.r() > 0.4f && c.r() < 0.6f && c.g() > 0.4f && c.g() < 0.6f && c.b() > 0.4f && c.b() < 0.6f;
}

TEST_F(OverlayNodeGLTest, RedSquareIsDrapedOverGreyGround)
{
    struct Case
    {
        const char* name;
        vrnSim::OverlayNode::OverlayTechnique technique;
        vrn::Vec3d eye;
    };
    // Straight down for the shared texture; the view-dependent fit needs a view that cuts into
    // the overlay volume, so it looks down at a slant.
    const Case cases[] = {
        {"object-dependent", vrnSim::OverlayNode::OBJECT_DEPENDENT_WITH_ORTHOGRAPHIC_OVERLAY,
         vrn::Vec3d(0, 0, 30)},
        {"view-dependent orthographic", vrnSim::OverlayNode::VIEW_DEPENDENT_WITH_ORTHOGRAPHIC_OVERLAY,
         vrn::Vec3d(0, -20, 20)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        vrn::ref_ptr<vrnSim::OverlayNode> overlay = new vrnSim::OverlayNode(c.technique);
        overlay->setOverlayTextureSizeHint(256);
        overlay->addChild(vrnTest::makeSquare(10.0f, 0.0f, vrn::Vec4f(0.5f, 0.5f, 0.5f, 1.0f)).get());

        vrn::ref_ptr<vrn::Group> picture = new vrn::Group;
        // An invisible (alpha 0) sheet wider than the view widens the overlay's bound, so the
        // view-dependent fit has something to cut; where only it is drawn, the ground shows.
        picture->addChild(vrnTest::makeSquare(50.0f, 0.0f, vrn::Vec4f(0.0f, 0.0f, 1.0f, 0.0f)).get());
        vrn::ref_ptr<vrn::Geode> red = vrnTest::makeSquare(3.0f, 0.0f, vrn::Vec4f(1.0f, 0.0f, 0.0f, 1.0f));
        red->getOrCreateStateSet()->setMode(GL_DEPTH_TEST, vrn::StateAttribute::OFF); // drawn over the sheet
        red->getOrCreateStateSet()->setRenderBinDetails(1, "RenderBin");
        picture->addChild(red.get());
        overlay->setOverlaySubgraph(picture.get());

        vrn::ref_ptr<vrn::Group> root = new vrn::Group;
        root->getOrCreateStateSet()->setMode(GL_LIGHTING, vrn::StateAttribute::OFF);
        root->addChild(overlay.get());

        vrn::ref_ptr<vrnUtil::SceneView> view = new vrnUtil::SceneView(context());
        view->setSceneData(root.get());
        view->getCamera()->setViewport(0, 0, width(), height());
        view->getCamera()->setClearColor(vrn::Vec4f(0, 0, 0, 1));
        view->getCamera()->setViewMatrixAsLookAt(c.eye, vrn::Vec3d(0, 0, 0), vrn::Vec3d(0, 1, 0));
        view->getCamera()->setProjectionMatrixAsPerspective(45.0, 1.0, 1.0, 200.0);
        view->setComputeNearFarMode(vrnUtil::CullVisitor::COMPUTE_NEAR_FAR_USING_BOUNDING_VOLUMES);
        view->frame(0.0);

        vrn::ref_ptr<vrn::Image> image = readImage();
        ASSERT_TRUE(image.valid());
        // The look-at point, the middle of the red square, fills the centre; the ground's corner
        // region, well outside the square but inside the ground, stays grey. 4×4 regions keep
        // texel filtering at the square's edge out of both.
        const vrn::Vec4f centre = vrnTest::meanColor(*image, 30, 30, 4, 4);
        EXPECT_TRUE(isRed(centre)) << centre.r() << " " << centre.g() << " " << centre.b();
        const int greyX =
            c.technique == vrnSim::OverlayNode::OBJECT_DEPENDENT_WITH_ORTHOGRAPHIC_OVERLAY ? 52 : 50;
        const vrn::Vec4f side = vrnTest::meanColor(*image, greyX, 30, 4, 4);
        EXPECT_TRUE(isGrey(side)) << side.r() << " " << side.g() << " " << side.b();
    }
}

} // namespace
