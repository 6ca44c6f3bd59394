/*
 * Checks that a view's cull and draw yield the expected pixels, both when several views share a
 * scene and when one view is fitted, stepped through time or left without a context. Most tests
 * build a two-quad scene, aim a view at one quad, run cull and draw separately or through a whole
 * frame, then read the window back and compare its centre colour and count of lit pixels. The
 * scene is shared between views, while each view brings its own camera and graphics context. Tests
 * that need two contexts create them locally; the others take one from the fixture, except the
 * last, which runs without any.
 */
#include "CullTestScenes.h"
#include "HeadlessTest.h"
#include "ImageCompare.h"
#include "NotifyCapture.h"

#include <vrnUtil/SceneView.h>

#include <vrn/GraphicsContext.h>
#include <vrn/Group.h>
#include <vrn/NodeCallback.h>
#include <vrn/Switch.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace
{

/// A red quad left of the origin and a green one right of it, at z = -10.
vrn::Group* makeTwoQuads()
{
    // Returned with no reference held, so the caller must put it in a ref_ptr at once.
    vrn::Group* root = new vrn::Group();
    root->addChild(cullTest::makeQuadGeode(vrn::Vec3f(-5, 0, -10), 1.0f, vrn::Vec4f(1, 0, 0, 1)));
    root->addChild(cullTest::makeQuadGeode(vrn::Vec3f(5, 0, -10), 1.0f, vrn::Vec4f(0, 1, 0, 1)));
    return root;
}

/// A view looking straight at x, with the quad there filling the middle of the window.
vrn::ref_ptr<vrnUtil::SceneView> viewAt(vrn::GraphicsContext* context, vrn::Node* scene, double x)
{
    vrn::ref_ptr<vrnUtil::SceneView> view = new vrnUtil::SceneView(context);
    view->getCamera()->setViewMatrixAsLookAt(vrn::Vec3d(x, 0, 0), vrn::Vec3d(x, 0, -10), vrn::Vec3d(0, 1, 0));
    // Four units span 64 pixels, 16 per unit, so the two-unit-wide quad covers 32 pixels each way.
    // The other quad, ten units to the side, falls outside the ±2 range, and depth 10 lies well
    // within 1 to 100.
    view->getCamera()->setProjectionMatrixAsOrtho(-2, 2, -2, 2, 1, 100);
    view->setSceneData(scene);
    return view;
}

void expectMostly(const vrn::Image& image, const vrn::Vec4f& colour)
{
    // The sampled block spans pixels 24 to 39, well inside the quad's 16 to 47, so edge pixels
    // can't shift the mean.
    vrn::Vec4f centre = vrnTest::meanColor(image, 24, 24, 16, 16);
    EXPECT_NEAR(centre.r(), colour.r(), 0.01f);
    EXPECT_NEAR(centre.g(), colour.g(), 0.01f);
    EXPECT_NEAR(centre.b(), colour.b(), 0.01f);
    // Only the quad in front of this view is lit: 32 × 32 pixels of the 64 × 64 window.
    EXPECT_EQ(vrnTest::countPixelsBrighter(image, 128), 32u * 32u);
}

// Holds two independent windows, so that two views can each keep a current context and a
// framebuffer of their own.
struct TwoContexts
{
    vrn::ref_ptr<vrn::GraphicsContext> first;
    vrn::ref_ptr<vrn::GraphicsContext> second;
    std::string error;

    TwoContexts()
    {
        first = vrn::GraphicsContext::createHeadless(64, 64, &error);
        // Tried only if the first succeeded, so a message from the first failure isn't
        // overwritten.
        if (first.valid()) second = vrn::GraphicsContext::createHeadless(64, 64, &error);
    }
    bool valid() const { return first.valid() && second.valid() && first->valid() && second->valid(); }
};

class SceneViewGLTest : public vrnTest::HeadlessTest
{
};

} // namespace

TEST(SceneViewTwoViewsGLTest, TwoViewsOfOneSceneGiveTwoImages)
{
    TwoContexts contexts;
    if (!contexts.valid()) VRN_GL_UNAVAILABLE("no headless GL context: " << contexts.error);

    vrn::ref_ptr<vrn::Group> scene = makeTwoQuads();
    vrn::ref_ptr<vrnUtil::SceneView> left = viewAt(contexts.first.get(), scene.get(), -5.0);
    vrn::ref_ptr<vrnUtil::SceneView> right = viewAt(contexts.second.get(), scene.get(), 5.0);

    // Interleaved on one thread: each view keeps its own render graph between its cull and draw.
    left->cull();
    right->cull();
    // Drawn in the opposite order to the culls: the right view's cull and draw both fall between
    // the left's cull and draw, so a shared graph would show up as a wrong colour on the left.
    right->draw();
    left->draw();
    vrn::ref_ptr<vrn::Image> leftImage = left->readImage();
    vrn::ref_ptr<vrn::Image> rightImage = right->readImage();
    ASSERT_TRUE(leftImage.valid() && rightImage.valid());
    expectMostly(*leftImage, vrn::Vec4f(1, 0, 0, 1));
    expectMostly(*rightImage, vrn::Vec4f(0, 1, 0, 1));
}

TEST(SceneViewTwoViewsGLTest, TwoViewsOnTwoThreadsOverOneScene)
{
    TwoContexts contexts;
    if (!contexts.valid()) VRN_GL_UNAVAILABLE("no headless GL context: " << contexts.error);

    vrn::ref_ptr<vrn::Group> scene = makeTwoQuads();
    // Bounds are cached lazily: settle them before two threads read them.
    scene->getBound();
    vrn::ref_ptr<vrnUtil::SceneView> views[2] = {viewAt(contexts.first.get(), scene.get(), -5.0),
                                                 viewAt(contexts.second.get(), scene.get(), 5.0)};
    // A GL context can be current on only one thread at a time, so this thread must let go of both
    // before the workers use them.
    contexts.first->releaseContext();
    contexts.second->releaseContext();

    vrn::ref_ptr<vrn::Image> images[2];
    // Captures by reference, so both threads must be joined before these locals go out of scope.
    // Each thread touches only its own index in the two arrays, which therefore need no lock.
    auto run = [&](int i)
    {
        for (int frame = 0; frame < 5; ++frame)
            views[i]->frame(frame * 0.1);
        images[i] = views[i]->readImage();
        // Released on the worker itself, because a context left current on a finished thread
        // couldn't be taken up cleanly by the main thread.
        views[i]->getGraphicsContext()->releaseContext();
    };
    std::thread a(run, 0);
    std::thread b(run, 1);
    // The images may be read only after both joins, which also make the workers' writes visible
    // here.
    a.join();
    b.join();

    ASSERT_TRUE(images[0].valid() && images[1].valid());
    expectMostly(*images[0], vrn::Vec4f(1, 0, 0, 1));
    expectMostly(*images[1], vrn::Vec4f(0, 1, 0, 1));
}

TEST_F(SceneViewGLTest, NearFarIsComputedWhenAsked)
{
    // The camera's own planes (1 to 2) miss the quad at 10; fitted planes include it.
    vrn::ref_ptr<vrn::Group> scene = makeTwoQuads();
    struct Case
    {
        vrnUtil::CullVisitor::ComputeNearFarMode mode;
        unsigned int expectedLit;
    } cases[] = {
        {vrnUtil::CullVisitor::DO_NOT_COMPUTE_NEAR_FAR, 0u},
        {vrnUtil::CullVisitor::COMPUTE_NEAR_FAR_USING_BOUNDING_VOLUMES, 32u * 32u},
        {vrnUtil::CullVisitor::COMPUTE_NEAR_FAR_USING_PRIMITIVES, 32u * 32u},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(int(c.mode));
        // A fresh view for each mode, so no fitted planes carry over from the previous case.
        vrn::ref_ptr<vrnUtil::SceneView> view = viewAt(context(), scene.get(), -5.0);
        view->getCamera()->setProjectionMatrixAsOrtho(-2, 2, -2, 2, 1, 2);
        view->setComputeNearFarMode(c.mode);
        view->frame(0.0);
        vrn::ref_ptr<vrn::Image> image = view->readImage();
        ASSERT_TRUE(image.valid());
        EXPECT_EQ(vrnTest::countPixelsBrighter(*image, 128), c.expectedLit);
        if (c.mode != vrnUtil::CullVisitor::DO_NOT_COMPUTE_NEAR_FAR)
        {
            // Only the visible quad counts: the fitted range hugs depth 10.
            EXPECT_NEAR(view->getCullVisitor()->getCalculatedNearPlane(), 10.0, 1e-6);
            // Near and far coincide because the quad is flat and faces the camera, so all its
            // points lie at depth 10.
            EXPECT_NEAR(view->getCullVisitor()->getCalculatedFarPlane(), 10.0, 1e-6);
        }
    }
}

TEST_F(SceneViewGLTest, FrameRunsUpdateCallbacksWithTheSimulationTime)
{
    // Shows the red quad before t = 1 and the green one after, by switching in the update.
    class ShowBySimulationTime : public vrn::NodeCallback
    {
    public:
        void operator()(vrn::Node* node, vrn::NodeVisitor* nv) override
        {
            vrn::Switch* sw = static_cast<vrn::Switch*>(node);
            // The bound is inclusive, and a visitor without a frame stamp counts as early.
            const bool late = nv->getFrameStamp() && nv->getFrameStamp()->getSimulationTime() >= 1.0;
            sw->setSingleChildOn(late ? 1 : 0);
            // A callback takes over the node's traversal, so without this call the update would
            // stop here and not reach the children.
            traverse(node, nv);
        }
    };
    vrn::ref_ptr<vrn::Switch> sw = new vrn::Switch();
    sw->addChild(cullTest::makeQuadGeode(vrn::Vec3f(0, 0, -10), 1.0f, vrn::Vec4f(1, 0, 0, 1)), true);
    // Same place and size as the red quad, so only the colour tells which child was drawn.
    sw->addChild(cullTest::makeQuadGeode(vrn::Vec3f(0, 0, -10), 1.0f, vrn::Vec4f(0, 1, 0, 1)), false);
    sw->setUpdateCallback(new ShowBySimulationTime());
    vrn::ref_ptr<vrn::Group> root = new vrn::Group();
    root->addChild(sw.get());

    vrn::ref_ptr<vrnUtil::SceneView> view = viewAt(context(), root.get(), 0.0);
    struct Step
    {
        double time;
        vrn::Vec4f colour;
    } steps[] = {{0.5, vrn::Vec4f(1, 0, 0, 1)}, {1.5, vrn::Vec4f(0, 1, 0, 1)}};
    unsigned int expectedFrame = 0;
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.time);
        view->frame(step.time);
        // The count goes up before the comparison: the first frame is number 1, the second number
        // 2.
        EXPECT_EQ(view->getFrameStamp()->getFrameNumber(), ++expectedFrame);
        EXPECT_DOUBLE_EQ(view->getFrameStamp()->getSimulationTime(), step.time);
        vrn::ref_ptr<vrn::Image> image = view->readImage();
        ASSERT_TRUE(image.valid());
        expectMostly(*image, step.colour);
    }
}

TEST(SceneViewTest, DrawWithoutAContextWarnsAndDrawsNothing)
{
    // No context is passed, so this test can run where GL is unavailable.
    vrn::ref_ptr<vrnUtil::SceneView> view = new vrnUtil::SceneView();
    vrn::ref_ptr<vrn::Group> scene = makeTwoQuads();
    view->setSceneData(scene.get());
    view->getCamera()->setViewMatrixAsLookAt(vrn::Vec3d(0, 0, 10), vrn::Vec3d(0, 0, -10),
                                             vrn::Vec3d(0, 1, 0));
    vrnTest::NotifyCapture capture(vrn::WARN);
    view->frame(0.0);
    EXPECT_TRUE(capture.contains("no graphics context"));
    // With nothing drawn there is no window to read, and the result is null rather than a blank
    // image.
    EXPECT_EQ(view->readImage(), nullptr);
    // The cull still ran (both quads are in view): its graph is there for whoever draws it.
    EXPECT_EQ(view->getRenderStage()->computeNumberOfRenderLeaves(), 2u);
}
