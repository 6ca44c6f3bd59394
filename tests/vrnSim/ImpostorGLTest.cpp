#include <vrnSim/Impostor.h>

#include "GLRecorder.h"
#include "HeadlessTest.h"
#include "ImageCompare.h"

#include <vrnUtil/SceneView.h>

#include <vrn/Array.h>
#include <vrn/Geode.h>
#include <vrn/Geometry.h>
#include <vrn/MatrixTransform.h>
#include <vrn/PrimitiveSet.h>
#include <vrn/State.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace
{

class ImpostorGLTest : public vrnTest::HeadlessTest
{
public:
    ImpostorGLTest() : HeadlessTest(128, 128) {}
};

vrn::ref_ptr<vrn::Geometry> makeQuad(float x0, float x1, float y0, float y1, const vrn::Vec4f& color,
                                     float z = 0.0f)
{
    vrn::ref_ptr<vrn::Vec3Array> vertices = new vrn::Vec3Array;
    vertices->push_back(vrn::Vec3f(x0, y0, z));
    vertices->push_back(vrn::Vec3f(x1, y0, z));
    vertices->push_back(vrn::Vec3f(x1, y1, z));
    vertices->push_back(vrn::Vec3f(x0, y1, z));
    vrn::ref_ptr<vrn::Vec4Array> colors = new vrn::Vec4Array;
    colors->push_back(color);
    vrn::ref_ptr<vrn::Geometry> geometry = new vrn::Geometry;
    geometry->setVertexArray(vertices.get());
    geometry->setColorArray(colors.get(), vrn::Geometry::BIND_OVERALL);
    geometry->addPrimitiveSet(new vrn::DrawArrays(GL_QUADS, 0, 4));
    return geometry;
}

vrn::ref_ptr<vrn::Geode> makeQuadGeode(float x0, float x1, float y0, float y1, const vrn::Vec4f& color,
                                       float z = 0.0f)
{
    vrn::ref_ptr<vrn::Geode> geode = new vrn::Geode;
    geode->addDrawable(makeQuad(x0, x1, y0, y1, color, z).get());
    return geode;
}

/// A 4 × 4 board in the XY plane, red on the left, green on the right, a blue bar across the top:
/// a picture that shows if the sprite is flipped, mirrored or shifted.
vrn::ref_ptr<vrn::Geode> makeBoard()
{
    vrn::ref_ptr<vrn::Geode> geode = new vrn::Geode;
    geode->addDrawable(makeQuad(-2, 0, -2, 1, vrn::Vec4f(1, 0, 0, 1)).get());
    geode->addDrawable(makeQuad(0, 2, -2, 1, vrn::Vec4f(0, 1, 0, 1)).get());
    geode->addDrawable(makeQuad(-2, 2, 1, 2, vrn::Vec4f(0, 0, 1, 1)).get());
    return geode;
}

/// Pixels whose colour differs from the other picture's by more than delta in some channel.
unsigned int differingPixels(const vrn::Image& a, const vrn::Image& b, int delta)
{
    unsigned int n = 0;
    for (int y = 0; y < a.t(); ++y)
        for (int x = 0; x < a.s(); ++x)
        {
            const unsigned char* pa = a.data(x, y);
            const unsigned char* pb = b.data(x, y);
            for (int c = 0; c < 3; ++c)
                if (std::abs(int(pa[c]) - int(pb[c])) > delta)
                {
                    ++n;
                    break;
                }
        }
    return n;
}

} // namespace

TEST_F(ImpostorGLTest, SpriteStandsInForTheChildrenFromAfar)
{
    vrn::ref_ptr<vrn::Geode> board = makeBoard();
    vrn::ref_ptr<vrnSim::Impostor> impostor = new vrnSim::Impostor;
    impostor->addChild(board.get(), 0.0f, 1e7f);
    impostor->setImpostorThreshold(20.0f);
    vrn::ref_ptr<vrn::Group> plain = new vrn::Group;
    plain->addChild(board.get());

    const unsigned int contextID = state()->getContextID();

    auto render = [&](vrn::Node* scene, const vrn::Vec3d& eye, vrnUtil::SceneView* view)
    {
        view->setSceneData(scene);
        view->getCamera()->setViewport(0, 0, width(), height());
        view->getCamera()->setClearColor(vrn::Vec4f(0.1f, 0.1f, 0.1f, 1.0f));
        view->getCamera()->setViewMatrixAsLookAt(eye, vrn::Vec3d(0, 0, 0), vrn::Vec3d(0, 1, 0));
        view->getCamera()->setProjectionMatrixAsPerspective(12.0, 1.0, 1.0, 200.0);
        view->frame();
        return view->readImage();
    };

    vrn::ref_ptr<vrnUtil::SceneView> impostorView = new vrnUtil::SceneView(context());
    vrn::ref_ptr<vrnUtil::SceneView> plainView = new vrnUtil::SceneView(context());

    struct Step
    {
        const char* name;
        vrn::Vec3d eye;
        size_t spritesAfter; // in the impostor's list for this context
    };
    // The board's bounding radius is 2√2; the threshold is 20. From 40 away (about 60 pixels
    // across) the first sprite is rendered; a step of 0.1 sideways changes the parallax by well
    // under the 4-pixel default; swinging 30° round makes a second picture; from 10 away the
    // children are drawn and no sprite is made.
    const Step steps[] = {
        {"far", vrn::Vec3d(0, 0, 40), 1},
        {"far, small step", vrn::Vec3d(0.1, 0, 40), 1},
        {"far, swung round", vrn::Vec3d(20, 0, 34.64), 2},
        {"near", vrn::Vec3d(0, 0, 10), 2},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        vrn::ref_ptr<vrn::Image> withImpostor = render(impostor.get(), step.eye, impostorView.get());
        vrn::ref_ptr<vrn::Image> reference = render(plain.get(), step.eye, plainView.get());
        ASSERT_TRUE(withImpostor.valid() && reference.valid());
        EXPECT_EQ(impostor->getImpostorSpriteList(contextID).size(), step.spritesAfter);

        // The board is in view, in all three colours.
        EXPECT_GT(vrnTest::countPixelsBrighter(*reference, 128), 500u);
        // A resampled picture differs from the real thing along the edges only: a pixel wide
        // round a board of about 60 × 60 pixels is some 250 pixels, 1.5 % of the picture.
        const unsigned int differing = differingPixels(*withImpostor, *reference, 64);
        EXPECT_LT(differing, 250u);
    }
}

TEST_F(ImpostorGLTest, OutlineBlendsByCoverageOverWhatLiesBehind)
{
    // A white board under an impostor before a green wall, on a red background that the picture
    // is rendered on (with alpha 0). Along the outline the filtered texels are part white, part
    // red, partly covered: blended by coverage, white over green never shows more red than green.
    // Painted whole (no blend function set anywhere), they draw a red rim round the board.
    vrn::ref_ptr<vrnSim::Impostor> impostor = new vrnSim::Impostor;
    impostor->addChild(makeQuadGeode(-2, 2, -2, 2, vrn::Vec4f(1, 1, 1, 1)).get(), 0.0f, 1e7f);
    impostor->setImpostorThreshold(20.0f);
    vrn::ref_ptr<vrn::Group> root = new vrn::Group;
    root->addChild(makeQuadGeode(-8, 8, -8, 8, vrn::Vec4f(0, 1, 0, 1), -10.0f).get());
    root->addChild(impostor.get());

    vrn::ref_ptr<vrnUtil::SceneView> view = new vrnUtil::SceneView(context());
    view->setSceneData(root.get());
    view->getCamera()->setViewport(0, 0, width(), height());
    view->getCamera()->setClearColor(vrn::Vec4f(1, 0, 0, 1));
    // Slightly turned, so the outline crosses texels at all fractions.
    view->getCamera()->setViewMatrixAsLookAt(vrn::Vec3d(3, 2, 40), vrn::Vec3d(0, 0, 0),
                                             vrn::Vec3d(0.1, 1, 0));
    view->getCamera()->setProjectionMatrixAsPerspective(12.0, 1.0, 1.0, 200.0);
    view->frame();
    ASSERT_EQ(impostor->getImpostorSpriteList(state()->getContextID()).size(), 1u);
    vrn::ref_ptr<vrn::Image> image = view->readImage();
    ASSERT_TRUE(image.valid());

    unsigned int white = 0;
    unsigned int reddish = 0;
    for (int y = 0; y < image->t(); ++y)
        for (int x = 0; x < image->s(); ++x)
        {
            const unsigned char* p = image->data(x, y);
            if (p[0] > 240 && p[1] > 240 && p[2] > 240) ++white;
            // The red background outside the wall does not count: it has no green at all.
            if (p[1] > 8 && int(p[0]) > int(p[1]) + 24) ++reddish;
        }
    EXPECT_GT(white, 1000u); // the board shows, some 50 × 50 pixels
    EXPECT_EQ(reddish, 0u);
}

TEST_F(ImpostorGLTest, WarmFramesBindEachSpriteOnceAndRenderPicturesTogether)
{
    // Three boards side by side under impostors of their own, far enough for sprites.
    vrn::ref_ptr<vrn::Group> row = new vrn::Group;
    for (int i = 0; i < 3; ++i)
    {
        vrn::ref_ptr<vrn::MatrixTransform> place =
            new vrn::MatrixTransform(vrn::Matrixd::translate(6.0 * (i - 1), 0.0, 0.0));
        vrn::ref_ptr<vrnSim::Impostor> impostor = new vrnSim::Impostor;
        impostor->addChild(makeBoard().get(), 0.0f, 1e7f);
        impostor->setImpostorThreshold(20.0f);
        place->addChild(impostor.get());
        row->addChild(place.get());
    }
    vrn::ref_ptr<vrnUtil::SceneView> view = new vrnUtil::SceneView(context());
    view->setSceneData(row.get());
    view->getCamera()->setViewport(0, 0, width(), height());
    view->getCamera()->setProjectionMatrixAsPerspective(40.0, 1.0, 1.0, 500.0);
    auto frameFrom = [&](const vrn::Vec3d& eye)
    {
        view->getCamera()->setViewMatrixAsLookAt(eye, vrn::Vec3d(0, 0, 0), vrn::Vec3d(0, 1, 0));
        view->frame();
    };

    frameFrom(vrn::Vec3d(0, 0, 60));
    {
        // The same view again: every sprite is drawn as it is, each texture bound once (and the
        // unit's default once as the pass ends), and nothing about the textures is sent again.
        vrnTest::GLRecorder rec(true);
        frameFrom(vrn::Vec3d(0, 0, 60));
        EXPECT_EQ(rec.count("BindTexture"), 3u + 1u);
        EXPECT_EQ(rec.count("TexParameteri"), 0u);
        EXPECT_EQ(rec.count("TexImage2D"), 0u);
        EXPECT_EQ(rec.count("CopyTexSubImage2D"), 0u);
        EXPECT_EQ(rec.count("BindFramebuffer"), 0u);
    }
    {
        // Swung far round: all three are rendered again, into one scratch framebuffer bound once
        // and released once, and copied into their textures.
        vrnTest::GLRecorder rec(true);
        frameFrom(vrn::Vec3d(30, 0, 52));
        EXPECT_EQ(view->getRenderStage()->getPreRenderList().size(), 3u);
        EXPECT_EQ(rec.count("CopyTexSubImage2D"), 3u);
        EXPECT_EQ(rec.count("BindFramebuffer"), 2u);
        EXPECT_EQ(rec.count("FramebufferTexture2D"), 0u);
    }
}
