#include <vrnSim/OverlayNode.h>

#include "HeadlessTest.h"
#include "ImageCompare.h"
#include "Scenes.h"

#include <vrnUtil/SceneView.h>

#include <vrn/Array.h>
#include <vrn/Geode.h>
#include <vrn/Geometry.h>
#include <vrn/MatrixTransform.h>
#include <vrn/PrimitiveSet.h>
#include <vrn/StateSet.h>

#include <gtest/gtest.h>

#include <algorithm>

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

bool isBlue(const vrn::Vec4f& c)
{
    return c.b() > 0.8f && c.r() < 0.2f && c.g() < 0.2f;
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

// A square of the given half size and colour, moved to centre by a transform of its own, so that
// what is drawn there has another model-view than the overlay node above it.
vrn::ref_ptr<vrn::Node> placedSquare(float half, const vrn::Vec3d& centre, const vrn::Vec4f& color)
{
    vrn::ref_ptr<vrn::MatrixTransform> transform = new vrn::MatrixTransform(vrn::Matrixd::translate(centre));
    transform->addChild(vrnTest::makeSquare(half, 0.0f, color).get());
    return transform;
}

TEST_F(OverlayNodeGLTest, TwoOverlaysEachDrapeTheirOwnGround)
{
    struct Case
    {
        const char* name;
        vrnSim::OverlayNode::OverlayTechnique technique;
        unsigned int leftUnit, rightUnit;
    };
    using Overlay = vrnSim::OverlayNode;
    // The warp shader reads the overlay from unit 1 whatever the node says, so the perspective
    // technique is only run with both overlays there.
    const Case cases[] = {
        {"object-dependent, one unit", Overlay::OBJECT_DEPENDENT_WITH_ORTHOGRAPHIC_OVERLAY, 1, 1},
        {"object-dependent, two units", Overlay::OBJECT_DEPENDENT_WITH_ORTHOGRAPHIC_OVERLAY, 0, 1},
        {"view-dependent orthographic, one unit", Overlay::VIEW_DEPENDENT_WITH_ORTHOGRAPHIC_OVERLAY, 1, 1},
        {"view-dependent orthographic, two units", Overlay::VIEW_DEPENDENT_WITH_ORTHOGRAPHIC_OVERLAY, 1, 0},
        {"view-dependent perspective, one unit", Overlay::VIEW_DEPENDENT_WITH_PERSPECTIVE_OVERLAY, 1, 1},
    };
    const vrn::Vec4f red(1.0f, 0.0f, 0.0f, 1.0f), blue(0.0f, 0.0f, 1.0f, 1.0f);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        vrn::ref_ptr<vrn::Group> root = new vrn::Group;
        root->getOrCreateStateSet()->setMode(GL_LIGHTING, vrn::StateAttribute::OFF);
        const struct
        {
            double x;
            vrn::Vec4f color;
            unsigned int unit;
        } sides[] = {{-6.0, red, c.leftUnit}, {6.0, blue, c.rightUnit}};
        for (const auto& side : sides)
        {
            vrn::ref_ptr<Overlay> overlay = new Overlay(c.technique);
            overlay->setOverlayTextureSizeHint(256);
            overlay->setOverlayTextureUnit(side.unit);
            overlay->addChild(
                placedSquare(4.0f, vrn::Vec3d(side.x, 0, 0), vrn::Vec4f(0.5f, 0.5f, 0.5f, 1.0f)).get());
            vrn::ref_ptr<vrn::Group> picture = new vrn::Group;
            // A clear sheet reaching past the view on the overlay's own side only (as above, the
            // view-dependent fit needs one to cut), so the two overlays' fits differ and each
            // texture is looked up only through its own generation planes.
            const float inner = side.x < 0 ? -1.0f : 1.0f, outer = side.x < 0 ? -60.0f : 60.0f;
            picture->addChild(vrnTest::makeQuad({vrn::Vec3f(std::min(inner, outer), -60, 0),
                                                 vrn::Vec3f(std::max(inner, outer), -60, 0),
                                                 vrn::Vec3f(std::max(inner, outer), 60, 0),
                                                 vrn::Vec3f(std::min(inner, outer), 60, 0)},
                                                vrn::Vec4f(0, 0, 0, 0))
                                  .get());
            vrn::ref_ptr<vrn::Node> mark = placedSquare(3.0f, vrn::Vec3d(side.x, 0, 0), side.color);
            mark->getOrCreateStateSet()->setMode(GL_DEPTH_TEST, vrn::StateAttribute::OFF);
            mark->getOrCreateStateSet()->setRenderBinDetails(1, "RenderBin");
            picture->addChild(mark.get());
            overlay->setOverlaySubgraph(picture.get());
            root->addChild(overlay.get());
        }

        const vrn::Vec3d eye = c.technique == Overlay::OBJECT_DEPENDENT_WITH_ORTHOGRAPHIC_OVERLAY
                                   ? vrn::Vec3d(0, 0, 30)
                                   : vrn::Vec3d(0, -20, 20);
        vrn::ref_ptr<vrnUtil::SceneView> view = new vrnUtil::SceneView(context());
        view->setSceneData(root.get());
        view->getCamera()->setViewport(0, 0, width(), height());
        view->getCamera()->setClearColor(vrn::Vec4f(0, 0, 0, 1));
        view->getCamera()->setViewMatrixAsLookAt(eye, vrn::Vec3d(0, 0, 0), vrn::Vec3d(0, 1, 0));
        view->getCamera()->setProjectionMatrixAsPerspective(45.0, 1.0, 1.0, 200.0);
        view->setComputeNearFarMode(vrnUtil::CullVisitor::COMPUTE_NEAR_FAR_USING_BOUNDING_VOLUMES);
        // A second frame as well: a fault in what the first frame leaves behind shows there.
        for (int frame = 0; frame < 2; ++frame)
        {
            SCOPED_TRACE(frame);
            view->frame(0.0);
            vrn::ref_ptr<vrn::Image> image = readImage();
            ASSERT_TRUE(image.valid());
            // Each mark's middle (x = -6 and x = 6 on the centre row), 4×4 to stay clear of filtering
            // at the marks' edges.
            const vrn::Vec4f left = vrnTest::meanColor(*image, 14, 30, 4, 4);
            EXPECT_TRUE(isRed(left)) << left.r() << " " << left.g() << " " << left.b();
            const vrn::Vec4f right = vrnTest::meanColor(*image, 46, 30, 4, 4);
            EXPECT_TRUE(isBlue(right)) << right.r() << " " << right.g() << " " << right.b();
        }
    }
}

} // namespace
