#include <vrnSim/VisibilityGroup.h>

#include "HeadlessTest.h"
#include "ImageCompare.h"
#include "Scenes.h"
#include "VisibilityVolume.h"

#include <vrnUtil/SceneView.h>

#include <vrn/Array.h>
#include <vrn/Geode.h>
#include <vrn/Geometry.h>
#include <vrn/PrimitiveSet.h>

#include <gtest/gtest.h>

namespace
{

class VisibilityGroupGLTest : public vrnTest::HeadlessTest
{
};

// A white 4 × 4 square in the XZ plane at y = 5, facing −y.
vrn::ref_ptr<vrn::Geode> makeSquare()
{
    return vrnTest::makeQuad(
        {vrn::Vec3f(-2, 5, -2), vrn::Vec3f(2, 5, -2), vrn::Vec3f(2, 5, 2), vrn::Vec3f(-2, 5, 2)},
        vrn::Vec4f(1, 1, 1, 1));
}

TEST_F(VisibilityGroupGLTest, ChildrenAppearOnlyFromInsideTheVolume)
{
    struct Case
    {
        const char* name;
        float eyeY; // the eye looks along +y at the square from here
        bool useVisibilityGroup;
        bool drawn;
    };
    // The volume spans y in [-10, 10]: the eye at −5 is inside, at −30 outside. The plain group
    // shows that the square is in view from outside, so only the volume test hides it there.
    const Case cases[] = {
        {"inside the volume", -5.0f, true, true},
        {"outside the volume", -30.0f, true, false},
        {"plain group from outside", -30.0f, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        vrn::ref_ptr<vrn::Group> root;
        if (c.useVisibilityGroup)
        {
            vrn::ref_ptr<vrnSim::VisibilityGroup> group = new vrnSim::VisibilityGroup;
            group->setVisibilityVolume(vrnSimTest::makeBoxVolume(vrn::Vec3f(0, 0, 0), 10.0f).get());
            group->setSegmentLength(100.0f); // reaches the far wall from anywhere inside
            root = group;
        }
        else
        {
            root = new vrn::Group;
        }
        root->addChild(makeSquare().get());

        vrn::ref_ptr<vrnUtil::SceneView> view = new vrnUtil::SceneView(context());
        view->setSceneData(root.get());
        view->getCamera()->setViewport(0, 0, width(), height());
        view->getCamera()->setClearColor(vrn::Vec4f(0, 0, 0, 1));
        view->getCamera()->setViewMatrixAsLookAt(vrn::Vec3d(0, c.eyeY, 0), vrn::Vec3d(0, 0, 0),
                                                 vrn::Vec3d(0, 0, 1));
        view->getCamera()->setProjectionMatrixAsPerspective(60.0, 1.0, 1.0, 100.0);
        view->frame(0.0);

        vrn::ref_ptr<vrn::Image> image = view->readImage();
        ASSERT_TRUE(image.valid());
        // From 10 away the square covers about 22 × 22 of the 64 × 64 pixels, from 35 away about
        // 7 × 7; 20 pixels sits well under either and well above nothing.
        unsigned int lit = vrnTest::countPixelsBrighter(*image, 128);
        if (c.drawn)
            EXPECT_GT(lit, 20u);
        else
            EXPECT_EQ(lit, 0u);
    }
}

} // namespace
