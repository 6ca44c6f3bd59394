#include "CullTestScenes.h"
#include "GLRecorder.h"
#include "HeadlessTest.h"
#include "ImageCompare.h"

#include <vrnUtil/RenderStage.h>
#include <vrnUtil/SceneView.h>

#include <vrn/BlendFunc.h>
#include <vrn/Camera.h>
#include <vrn/Depth.h>
#include <vrn/Geode.h>
#include <vrn/Group.h>
#include <vrn/TexEnv.h>
#include <vrn/Texture2D.h>

#include <gtest/gtest.h>

#include <vector>

namespace
{

class CullGLTest : public vrnTest::HeadlessTest
{
public:
    CullGLTest() : HeadlessTest(64, 64) {}

    /// A view over the context looking down -z with x, y in [-1, 1] filling the window.
    vrn::ref_ptr<vrnUtil::SceneView> makeView(vrn::Node* scene)
    {
        vrn::ref_ptr<vrnUtil::SceneView> view = new vrnUtil::SceneView(context());
        view->getCamera()->setProjectionMatrixAsOrtho(-1, 1, -1, 1, 0.5, 100);
        view->getCamera()->setClearColor(vrn::Vec4f(0, 0, 0, 1));
        view->setSceneData(scene);
        return view;
    }
};

void expectColor(const vrn::Vec4f& actual, const vrn::Vec4f& expected, float tolerance)
{
    EXPECT_NEAR(actual.r(), expected.r(), tolerance);
    EXPECT_NEAR(actual.g(), expected.g(), tolerance);
    EXPECT_NEAR(actual.b(), expected.b(), tolerance);
}

} // namespace

TEST_F(CullGLTest, ObjectOutsideTheViewIsNeitherInTheGraphNorDrawn)
{
    std::vector<std::string> drawn;
    vrn::ref_ptr<vrn::Group> root = new vrn::Group();
    root->addChild(cullTest::makeQuadGeode(vrn::Vec3f(0, 0, -5), 0.5f, vrn::Vec4f(1, 0, 0, 1)));
    vrn::ref_ptr<vrn::Geode> outside = new vrn::Geode();
    outside->addDrawable(
        new cullTest::LoggingDrawable("outside", cullTest::boxAround(vrn::Vec3f(10, 0, -5), 0.5f), &drawn));
    root->addChild(outside.get());

    vrn::ref_ptr<vrnUtil::SceneView> view = makeView(root.get());
    view->frame(0.0);
    EXPECT_EQ(view->getRenderStage()->computeNumberOfRenderLeaves(), 1u);
    EXPECT_TRUE(drawn.empty());

    vrn::ref_ptr<vrn::Image> image = view->readImage();
    ASSERT_TRUE(image.valid());
    // The quad covers the middle half of the window: 32 × 32 pixels.
    EXPECT_EQ(vrnTest::countPixelsBrighter(*image, 128), 32u * 32u);
    expectColor(vrnTest::meanColor(*image, 24, 24, 16, 16), vrn::Vec4f(1, 0, 0, 1), 0.01f);

    // Moved into view, the same drawable is drawn.
    static_cast<cullTest::LoggingDrawable*>(outside->getDrawable(0))->_box =
        cullTest::boxAround(vrn::Vec3f(0.5f, 0, -5), 0.5f);
    outside->getDrawable(0)->dirtyBound();
    view->frame(1.0);
    EXPECT_EQ(drawn, std::vector<std::string>{"outside"});
}

TEST_F(CullGLTest, DepthSortedBinBlendsBackToFront)
{
    // Two half-transparent quads overlap in the middle; the near (green) one comes first in the
    // scene, so only sorting draws the far (red) one first.
    struct Case
    {
        const char* binName;
        vrn::Vec4f expected;
    } cases[] = {
        // red over black gives (0.5, 0, 0); green over that (0.25, 0.5, 0).
        {"DepthSortedBin", vrn::Vec4f(0.25f, 0.5f, 0.0f, 1.0f)},
        // In cull order green goes first, and its depth hides the red one behind it.
        {"RenderBin", vrn::Vec4f(0.0f, 0.5f, 0.0f, 1.0f)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.binName);
        vrn::ref_ptr<vrn::StateSet> blended = new vrn::StateSet();
        blended->setAttributeAndModes(new vrn::BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA));
        blended->setMode(GL_DEPTH_TEST, vrn::StateAttribute::ON);
        blended->setRenderBinDetails(10, c.binName);

        vrn::ref_ptr<vrn::Group> root = new vrn::Group();
        root->setStateSet(blended.get());
        root->addChild(cullTest::makeQuadGeode(vrn::Vec3f(0, 0, -2), 0.5f, vrn::Vec4f(0, 1, 0, 0.5f)));
        root->addChild(cullTest::makeQuadGeode(vrn::Vec3f(0, 0, -5), 0.5f, vrn::Vec4f(1, 0, 0, 0.5f)));

        vrn::ref_ptr<vrnUtil::SceneView> view = makeView(root.get());
        view->frame(0.0);
        vrn::ref_ptr<vrn::Image> image = view->readImage();
        ASSERT_TRUE(image.valid());
        // 8-bit blending rounds each step: a few levels of slack.
        expectColor(vrnTest::meanColor(*image, 24, 24, 16, 16), c.expected, 0.02f);
    }
}

TEST_F(CullGLTest, PreRenderCameraTextureIsUsedByTheMainPassInTheSameFrame)
{
    struct Case
    {
        const char* name;
        vrn::Camera::RenderTargetImplementation target;
    } cases[] = {
        {"framebuffer object", vrn::Camera::FRAME_BUFFER_OBJECT},
        {"frame buffer copied into the texture", vrn::Camera::FRAME_BUFFER},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        vrn::ref_ptr<vrn::Texture2D> texture = new vrn::Texture2D();
        texture->setTextureSize(32, 32);
        texture->setFilter(vrn::Texture::MIN_FILTER, vrn::Texture::NEAREST);
        texture->setFilter(vrn::Texture::MAG_FILTER, vrn::Texture::NEAREST);

        // The camera clears to blue and draws a red square, x in [-1, 0] and y in [-0.5, 0.5].
        vrn::ref_ptr<vrn::Camera> camera = new vrn::Camera();
        camera->setRenderOrder(vrn::Camera::PRE_RENDER);
        camera->setRenderTargetImplementation(c.target, vrn::Camera::FRAME_BUFFER);
        camera->setReferenceFrame(vrn::Transform::ABSOLUTE_RF);
        camera->setProjectionMatrixAsOrtho(-1, 1, -1, 1, -10, 10);
        camera->setViewport(0, 0, 32, 32);
        camera->setClearColor(vrn::Vec4f(0, 0, 1, 1));
        camera->attach(vrn::Camera::COLOR_BUFFER, texture.get());
        camera->addChild(cullTest::makeQuadGeode(vrn::Vec3f(-0.5f, 0, 0), 0.5f, vrn::Vec4f(1, 0, 0, 1)));

        // The main pass shows the texture on a quad over the whole window.
        vrn::ref_ptr<vrn::Geode> screen =
            cullTest::makeQuadGeode(vrn::Vec3f(0, 0, -5), 1.0f, vrn::Vec4f(1, 1, 1, 1));
        screen->getOrCreateStateSet()->setTextureAttributeAndModes(0, texture.get());
        screen->getOrCreateStateSet()->setTextureAttribute(0, new vrn::TexEnv(vrn::TexEnv::REPLACE));

        vrn::ref_ptr<vrn::Group> root = new vrn::Group();
        root->addChild(camera.get());
        root->addChild(screen.get());

        vrn::ref_ptr<vrnUtil::SceneView> view = makeView(root.get());
        view->frame(0.0);
        ASSERT_EQ(view->getRenderStage()->getPreRenderList().size(), 1u);
        EXPECT_EQ(view->getRenderStage()->getPreRenderList()[0].second->getRenderTargetImplementationUsed(),
                  c.target);

        vrn::ref_ptr<vrn::Image> image = view->readImage();
        ASSERT_TRUE(image.valid());
        // Texture pixels map 2:1 onto the window: red at left-middle, blue at right and at the
        // left top and bottom rows.
        expectColor(vrnTest::meanColor(*image, 4, 24, 24, 16), vrn::Vec4f(1, 0, 0, 1), 0.01f);
        expectColor(vrnTest::meanColor(*image, 36, 0, 28, 64), vrn::Vec4f(0, 0, 1, 1), 0.01f);
        expectColor(vrnTest::meanColor(*image, 4, 0, 24, 12), vrn::Vec4f(0, 0, 1, 1), 0.01f);
    }
}

TEST_F(CullGLTest, BatchedPreRenderPassesEachFillTheirOwnTexture)
{
    // Four passes of different sizes, each clearing to a colour of its own and drawing a red square
    // over the left half of its middle rows. The first two and the last are batchable; the third
    // copies from the frame buffer and so splits them into two runs.
    struct Pass
    {
        int width, height;
        vrn::Camera::RenderTargetImplementation target;
        bool batchable;
        vrn::Vec4f clear;
    } passes[] = {
        {32, 32, vrn::Camera::FRAME_BUFFER_OBJECT, true, vrn::Vec4f(0, 0, 1, 1)},
        {64, 32, vrn::Camera::FRAME_BUFFER_OBJECT, true, vrn::Vec4f(0, 1, 0, 1)},
        {32, 32, vrn::Camera::FRAME_BUFFER, false, vrn::Vec4f(1, 1, 1, 1)},
        {32, 64, vrn::Camera::FRAME_BUFFER_OBJECT, true, vrn::Vec4f(0, 1, 1, 1)},
    };
    vrn::ref_ptr<vrn::Group> root = new vrn::Group();
    std::vector<vrn::ref_ptr<vrn::Camera>> cameras;
    for (std::size_t i = 0; i < 4; ++i)
    {
        const Pass& p = passes[i];
        vrn::ref_ptr<vrn::Texture2D> texture = new vrn::Texture2D();
        texture->setTextureSize(p.width, p.height);
        texture->setFilter(vrn::Texture::MIN_FILTER, vrn::Texture::NEAREST);
        texture->setFilter(vrn::Texture::MAG_FILTER, vrn::Texture::NEAREST);

        vrn::ref_ptr<vrn::Camera> camera = new vrn::Camera();
        camera->setRenderOrder(vrn::Camera::PRE_RENDER);
        camera->setRenderTargetImplementation(p.target, vrn::Camera::FRAME_BUFFER);
        camera->setReferenceFrame(vrn::Transform::ABSOLUTE_RF);
        camera->setProjectionMatrixAsOrtho(-1, 1, -1, 1, -10, 10);
        camera->setViewport(0, 0, p.width, p.height);
        camera->setClearColor(p.clear);
        camera->attach(vrn::Camera::COLOR_BUFFER, texture.get());
        camera->addChild(cullTest::makeQuadGeode(vrn::Vec3f(-0.5f, 0, 0), 0.5f, vrn::Vec4f(1, 0, 0, 1)));
        root->addChild(camera.get());
        cameras.push_back(camera);

        // The main pass shows the textures in a row of 16 × 16 squares across the window's middle.
        vrn::ref_ptr<vrn::Geode> screen =
            cullTest::makeQuadGeode(vrn::Vec3f(-0.75f + 0.5f * i, 0, -5), 0.25f, vrn::Vec4f(1, 1, 1, 1));
        screen->getOrCreateStateSet()->setTextureAttributeAndModes(0, texture.get());
        screen->getOrCreateStateSet()->setTextureAttribute(0, new vrn::TexEnv(vrn::TexEnv::REPLACE));
        root->addChild(screen.get());
    }

    vrn::ref_ptr<vrnUtil::SceneView> view = makeView(root.get());
    // A second frame reuses the scratch framebuffer and its regions; new clear colours show that
    // every texture is filled again. In the third all passes clear alike, and each run is cleared
    // once as a whole: the frame clears four times (the main pass, the two runs, the pass between)
    // where it cleared five.
    for (int frame = 0; frame < 3; ++frame)
    {
        SCOPED_TRACE(frame);
        for (std::size_t i = 0; i < 4 && frame > 0; ++i)
        {
            passes[i].clear = frame == 1 ? vrn::Vec4f(1, 1, 1, 1) - passes[i].clear : vrn::Vec4f(1, 0, 1, 1);
            passes[i].clear.a() = 1;
            cameras[i]->setClearColor(passes[i].clear);
        }
        view->cull();
        vrnUtil::RenderStage::RenderStageList& list = view->getRenderStage()->getPreRenderList();
        ASSERT_EQ(list.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i)
            list[i].second->setBatchable(passes[i].batchable);
        {
            vrnTest::GLRecorder rec(true);
            view->draw();
            EXPECT_EQ(rec.count("Clear"), frame == 2 ? 4u : 5u);
        }

        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_EQ(list[i].second->getRenderTargetImplementationUsed(), passes[i].target);
        vrn::ref_ptr<vrn::Image> image = view->readImage();
        ASSERT_TRUE(image.valid());
        for (int i = 0; i < 4; ++i)
        {
            SCOPED_TRACE(i);
            const int left = 16 * i;
            expectColor(vrnTest::meanColor(*image, left + 1, 29, 6, 6), vrn::Vec4f(1, 0, 0, 1), 0.01f);
            expectColor(vrnTest::meanColor(*image, left + 9, 25, 6, 14), passes[i].clear, 0.01f);
        }
    }
}
