/*
 * Draws into an offscreen context and reads the pixels back to check the GL path from end to end.
 * The fixture gets a current context and its state from HeadlessTest and adds a projection in
 * pixels, so coordinates in the tests are framebuffer positions. Tests set modes through the
 * state, draw with immediate-mode calls and compare the image within small tolerances. Later tests
 * turn to the context itself: resizing, being current or not, the reuse of its ID, and use from
 * several threads.
 */
#include <vrn/BlendFunc.h>
#include <vrn/Depth.h>
#include <vrn/GraphicsContext.h>
#include <vrn/Image.h>
#include <vrn/Math.h>
#include <vrn/State.h>
#include <vrn/StateSet.h>

#include "GLRecorder.h"
#include "HeadlessTest.h"
#include "ImageCompare.h"
#include "NotifyCapture.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

using namespace vrn;

namespace
{

class GraphicsContextGLTest : public vrnTest::HeadlessTest
{
protected:
    // A skip in the base class returns only from the base function, so it has to be checked here
    // before GL calls are made without a context.
    void SetUp() override
    {
        HeadlessTest::SetUp();
        if (IsSkipped()) return;
        usePixelProjection();
    }

    // Fetches the table on each call, so the quad goes to whatever is installed at that moment, be
    // it the driver or a recorder.
    static void quad(float x0, float y0, float x1, float y1, float z, const Vec4f& color)
    {
        GLFunctions& f = gl();
        f.Begin(GL_QUADS);
        f.Color4f(color.r(), color.g(), color.b(), color.a());
        f.Vertex3f(x0, y0, z);
        f.Vertex3f(x1, y0, z);
        f.Vertex3f(x1, y1, z);
        f.Vertex3f(x0, y1, z);
        f.End();
    }

    // The default tolerance is two steps of an 8-bit channel, enough for rounding in the
    // framebuffer. All four channels have to be within it.
    static bool near(const Vec4f& a, const Vec4f& b, float tolerance = 2.0f / 255.0f)
    {
        for (int i = 0; i < 4; ++i)
            if (std::abs(a[i] - b[i]) > tolerance) return false;
        return true;
    }
};

// Uses no fixture: the size is refused on its own account, so the test does not depend on a
// context being available.
TEST(GraphicsContextTest, RefusesEmptySizesWithAReason)
{
    vrnTest::NotifyCapture capture(WARN);
    std::string reason;
    EXPECT_FALSE(GraphicsContext::createHeadless(0, 64, &reason).valid());
    EXPECT_NE(reason.find("below 1"), std::string::npos) << reason;
    EXPECT_TRUE(capture.contains("createHeadless")) << capture.text();
}

TEST_F(GraphicsContextGLTest, ClearsAndReadsBackBottomRowFirst)
{
    ASSERT_TRUE(context()->isCurrent());
    EXPECT_EQ(state()->getContextID(), context()->getContextID());
    EXPECT_EQ(state()->getGraphicsContext(), context());
    // The driver is OpenGL 2 or later, so the context tells its state that point sprites exist.
    EXPECT_TRUE(state()->getModeValidity(GL_POINT_SPRITE));

    // The context starts cleared to transparent black.
    ref_ptr<Image> image = readImage();
    // Stops the test here on failure, since the lines below dereference the image.
    ASSERT_TRUE(image.valid());
    EXPECT_EQ(image->s(), 64);
    EXPECT_EQ(image->t(), 64);
    EXPECT_EQ(image->getPixelFormat(), GLenum(GL_RGBA));
    EXPECT_EQ(image->getDataType(), GLenum(GL_UNSIGNED_BYTE));
    EXPECT_EQ(vrnTest::countPixelsBrighter(*image, 0), 0u);

    // Red over the bottom eight rows only: row 0 of the image is GL's bottom row.
    quad(0, 0, 64, 8, 0, Vec4f(1, 0, 0, 1));
    image = readImage();
    EXPECT_TRUE(near(image->getColor(10, 0), Vec4f(1, 0, 0, 1)));
    EXPECT_TRUE(near(image->getColor(10, 63), Vec4f(0, 0, 0, 0)));
    EXPECT_EQ(vrnTest::countPixelsBrighter(*image, 128), 64u * 8u);
}

TEST_F(GraphicsContextGLTest, TriangleMatchesExpectedImage)
{
    GLFunctions& f = gl();
    f.Begin(GL_TRIANGLES);
    f.Color4f(1, 0, 0, 1);
    f.Vertex3f(8, 8, 0);
    f.Color4f(0, 1, 0, 1);
    f.Vertex3f(56, 8, 0);
    f.Color4f(0, 0, 1, 1);
    f.Vertex3f(32, 56, 0);
    f.End();
    ref_ptr<Image> image = readImage();
    ASSERT_TRUE(image.valid());
    // Half of the 48×48 bounding box, give or take the edge pixels.
    unsigned int lit = vrnTest::countPixelsBrighter(*image, 20);
    // The triangle has a base and a height of 48, so about 1152 pixels are expected, with 60
    // allowed either way.
    EXPECT_NEAR(double(lit), 48.0 * 48.0 / 2.0, 60.0);
    // Rasterisation rules are exact, but colour interpolation may round differently between
    // driver versions: allow 2 levels per channel, and a few edge pixels that flip.
    EXPECT_TRUE(vrnTest::compareToExpected(*image, "vrn/triangle.png", 2, 0.005));
}

// A smoothed point lights a disc: its summed coverage is close to the disc's area. Coverage is
// summed rather than lit pixels counted because edge pixels are only partly covered; the driver
// approximates coverage, so 12% of the area (plus one pixel for the smallest) is allowed.
TEST_F(GraphicsContextGLTest, SmoothPointsLightTheirDiscArea)
{
    // Smoothing puts the coverage into the fragment's alpha. Blending turns that into partial
    // brightness on black; without it edge pixels would be written at full white and the sum would
    // be too large.
    ref_ptr<StateSet> ss = new StateSet();
    ss->setAttributeAndModes(new BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA));
    ss->setMode(GL_POINT_SMOOTH, StateAttribute::ON);
    state()->apply(ss.get());
    GLFunctions& f = gl();
    f.Hint(GL_POINT_SMOOTH_HINT, GL_NICEST);

    for (float size : {4.0f, 6.0f, 10.0f, 20.0f})
    {
        // Blending adds to what is already there, so the previous disc has to be removed first.
        f.Clear(GL_COLOR_BUFFER_BIT);
        f.PointSize(size);
        f.Begin(GL_POINTS);
        f.Color4f(1, 1, 1, 1);
        f.Vertex3f(32, 32, 0);
        f.End();
        ref_ptr<Image> image = readImage();
        double area = PI * (size / 2.0) * (size / 2.0);
        // At size 4 the area is about 12.6 and the tolerance about 2.5; at size 20 they are about
        // 314 and 38.7. The fixed 1.0 matters mainly for the small discs.
        EXPECT_NEAR(vrnTest::sumBrightness(*image), area, 0.12 * area + 1.0) << "point size " << size;
        // Nothing outside the disc's bounding square.
        int half = int(size / 2.0f) + 2;
        // For size 10, half is 7 and the square runs from 25 up to 39 in both directions, which
        // leaves two pixels of margin around the disc. Equal sums mean that the rest of the image
        // is black.
        double inside = vrnTest::sumBrightness(*image, 32 - half, 32 - half, 2 * half, 2 * half);
        EXPECT_DOUBLE_EQ(inside, vrnTest::sumBrightness(*image)) << "point size " << size;
    }
}

// One blending experiment: the background is written unblended over the whole image, then drawn is
// blended over its middle.
struct BlendCase
{
    const char* name;
    GLenum source;
    GLenum destination;
    Vec4f background;
    Vec4f drawn;
    Vec4f expected;
};

TEST_F(GraphicsContextGLTest, BlendingCombinesWithWhatIsThere)
{
    // In the first case green is 0.5 * 1 + 0.5 * 0 = 0.5. Alpha goes through the same factors, 0.5
    // * 0.5 + 0.5 * 1 = 0.75, so it does not stay at 1. In the last case red would be 0.5 + 0.75 =
    // 1.25 and is clamped to 1.
    const BlendCase cases[] = {
        {"alpha", GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, Vec4f(1, 0, 0, 1), Vec4f(1, 1, 1, 0.5f),
         Vec4f(1, 0.5f, 0.5f, 0.75f)},
        {"alpha darkens nothing over red", GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, Vec4f(1, 0, 0, 1),
         Vec4f(1, 0, 0, 0.3f), Vec4f(1, 0, 0, 0.79f)},
        {"additive", GL_SRC_ALPHA, GL_ONE, Vec4f(1, 0, 0, 1), Vec4f(0, 1, 0, 0.5f), Vec4f(1, 0.5f, 0, 1)},
        {"additive saturates", GL_ONE, GL_ONE, Vec4f(0.75f, 0.5f, 0, 1), Vec4f(0.5f, 0.25f, 0, 1),
         Vec4f(1, 0.75f, 0, 1)},
    };
    for (const BlendCase& c : cases)
    {
        // Blending is still on from the previous case, and it would mix the new background with
        // the old picture.
        ref_ptr<StateSet> none = new StateSet();
        none->setMode(GL_BLEND, StateAttribute::OFF);
        state()->apply(none.get());
        quad(0, 0, 64, 64, 0, c.background);

        ref_ptr<StateSet> ss = new StateSet();
        ss->setAttributeAndModes(new BlendFunc(c.source, c.destination));
        state()->apply(ss.get());
        quad(16, 16, 48, 48, 0, c.drawn);

        ref_ptr<Image> image = readImage();
        // Averages x and y 24..40, well inside the quad at 16..48, so its edges cannot affect the
        // result.
        Vec4f centre = vrnTest::meanColor(*image, 24, 24, 16, 16);
        EXPECT_TRUE(near(centre, c.expected, 3.0f / 255.0f))
            << c.name << ": got " << centre.r() << " " << centre.g() << " " << centre.b() << " "
            << centre.a();
        EXPECT_TRUE(near(image->getColor(4, 4), c.background))
            << c.name << ": the background outside changed";
    }
}

TEST_F(GraphicsContextGLTest, DepthWritesDecideWhatHidesLaterDrawing)
{
    GLFunctions& f = gl();
    for (bool writes : {true, false})
    {
        // Depth is cleared too, or the first round's values would decide the second. glClear obeys
        // the depth mask; the far set at the end of each round turns writes on again, so the clear
        // takes effect.
        f.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        ref_ptr<StateSet> nearSet = new StateSet();
        nearSet->setAttributeAndModes(new Depth(Depth::LESS, 0.0, 1.0, writes));
        state()->apply(nearSet.get());
        // z = 0.5 in eye space is nearer than z = -0.5 under the pixel projection (which flips z).
        quad(0, 0, 64, 64, 0.5f, Vec4f(1, 0, 0, 1));

        // Tests with LESS in both rounds. If the near quad stored its depth, this one fails the
        // test and red remains. If it did not, the buffer still holds the cleared far value and
        // green passes.
        ref_ptr<StateSet> farSet = new StateSet();
        farSet->setAttributeAndModes(new Depth(Depth::LESS, 0.0, 1.0, true));
        state()->apply(farSet.get());
        quad(0, 0, 64, 64, -0.5f, Vec4f(0, 1, 0, 1));

        Vec4f expected = writes ? Vec4f(1, 0, 0, 1) : Vec4f(0, 1, 0, 1);
        EXPECT_TRUE(near(readImage()->getColor(32, 32), expected)) << "depth writes " << writes;
    }
}

TEST_F(GraphicsContextGLTest, PassThroughRecorderRecordsAndStillDraws)
{
    {
        // The argument makes the recorder forward each call to the driver as well as log it.
        vrnTest::GLRecorder rec(true);
        quad(0, 0, 64, 64, 0, Vec4f(0, 1, 0, 1));
        // Filled with a value that no viewport has, so an unanswered query cannot pass for a real
        // one.
        GLint viewport[4] = {-1, -1, -1, -1};
        gl().GetIntegerv(GL_VIEWPORT, viewport);
        EXPECT_EQ(viewport[2], 64) << "queries are answered by the driver";
        EXPECT_EQ(rec.names(), (std::vector<std::string>{"Begin", "Color4f", "Vertex3f", "Vertex3f",
                                                         "Vertex3f", "Vertex3f", "End", "GetIntegerv"}));
        EXPECT_EQ(rec.calls()[1].argText(), "0, 1, 0, 1");
    }
    // The recorder went out of scope with the block above, so this read goes straight to the
    // driver.
    EXPECT_TRUE(near(readImage()->getColor(32, 32), Vec4f(0, 1, 0, 1)));
    // Without pass-through nothing reaches the driver.
    {
        vrnTest::GLRecorder rec;
        quad(0, 0, 64, 64, 0, Vec4f(1, 0, 0, 1));
        EXPECT_EQ(rec.count("Vertex3f"), 4u);
    }
    // Still green: the red quad was logged with its four vertices but never drawn.
    EXPECT_TRUE(near(readImage()->getColor(32, 32), Vec4f(0, 1, 0, 1)));
}

TEST_F(GraphicsContextGLTest, ResizeReallocatesTheFramebuffer)
{
    ASSERT_TRUE(context()->resize(20, 10));
    EXPECT_EQ(context()->getWidth(), 20);
    EXPECT_EQ(context()->getHeight(), 10);
    gl().ClearColor(0, 0, 1, 1);
    gl().Clear(GL_COLOR_BUFFER_BIT);
    ref_ptr<Image> image = readImage();
    ASSERT_TRUE(image.valid());
    EXPECT_EQ(image->s(), 20);
    EXPECT_EQ(image->t(), 10);
    // The viewport follows the new size: a full-size quad covers every pixel.
    EXPECT_TRUE(near(vrnTest::meanColor(*image), Vec4f(0, 0, 1, 1)));

    vrnTest::NotifyCapture capture(WARN);
    EXPECT_FALSE(context()->resize(0, 10));
    // 1 << 20 is 1048576 pixels wide. The failed call must leave the context at its former size
    // and still readable, which the checks below confirm.
    EXPECT_FALSE(context()->resize(1 << 20, 10));
    EXPECT_EQ(context()->getWidth(), 20);
    EXPECT_TRUE(capture.contains("resize")) << capture.text();
    EXPECT_TRUE(readImage().valid());
}

TEST_F(GraphicsContextGLTest, ReadingARealisedButNotCurrentContextFails)
{
    context()->releaseContext();
    EXPECT_FALSE(context()->isCurrent());
    vrnTest::NotifyCapture capture(WARN);
    EXPECT_FALSE(context()->readImage().valid());
    EXPECT_TRUE(capture.contains("not current")) << capture.text();
    // Makes the context current again, which also shows that releasing it did not harm it.
    EXPECT_TRUE(context()->makeCurrent());
    EXPECT_TRUE(readImage().valid());
}

TEST_F(GraphicsContextGLTest, ContextIDsAreSmallUniqueAndReused)
{
    unsigned int mine = context()->getContextID();
    ref_ptr<GraphicsContext> a = GraphicsContext::createHeadless(8, 8);
    ref_ptr<GraphicsContext> b = GraphicsContext::createHeadless(8, 8);
    ASSERT_TRUE(a.valid() && b.valid());
    std::set<unsigned int> ids{mine, a->getContextID(), b->getContextID()};
    EXPECT_EQ(ids.size(), 3u);
    // IDs are handed out from the lowest free number: if the fixture's is 0, the three are 0, 1
    // and 2, all below 3.
    EXPECT_LT(*ids.rbegin(), 3u + mine);
    // Creating contexts leaves the one that was current current.
    EXPECT_TRUE(context()->isCurrent());

    unsigned int freed = a->getContextID();
    // Read before the context goes away, to have something to compare with once the ID is in use
    // again.
    unsigned int generation = GraphicsContext::getContextGeneration(freed);
    // Drops the only reference, which destroys the context and frees its ID for the next one
    // created.
    a = nullptr;
    ref_ptr<GraphicsContext> c = GraphicsContext::createHeadless(8, 8);
    ASSERT_TRUE(c.valid());
    EXPECT_EQ(c->getContextID(), freed);
    // The ID alone cannot tell the old context from the new one; the higher generation can.
    EXPECT_GT(GraphicsContext::getContextGeneration(freed), generation);
    EXPECT_TRUE(context()->isCurrent());
}

// Each thread makes its own context and draws its own colour: nothing leaks between them.
TEST_F(GraphicsContextGLTest, ContextsOnSeveralThreadsStayApart)
{
    const int threads = 4;
    std::vector<Vec4f> read(threads);
    // ~0u marks a thread that never got a context. It stays in place when a worker returns early,
    // and the check after the joins finds it.
    std::vector<unsigned int> ids(threads, ~0u);
    // Kept alive until every thread is done, so no ID is freed and handed out again meanwhile.
    std::vector<ref_ptr<GraphicsContext>> contexts(threads);
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i)
    {
        // i is captured by value because the loop goes on changing it while threads run. The
        // vectors have their full size beforehand and each thread writes only its own element, so
        // no lock is needed.
        workers.emplace_back(
            [i, &read, &ids, &contexts]
            {
                ref_ptr<GraphicsContext> gc = GraphicsContext::createHeadless(16, 16);
                contexts[i] = gc;
                if (!gc || !gc->makeCurrent()) return;
                ids[i] = gc->getContextID();
                // Thread 3, for example, clears to (0.75, 0.5, 0.25). A clear that reached another
                // thread's context would show up as the wrong red and blue.
                gl().ClearColor(float(i) / 4.0f, 0.5f, 1.0f - float(i) / 4.0f, 1.0f);
                gl().Clear(GL_COLOR_BUFFER_BIT);
                ref_ptr<Image> image = gc->readImage();
                if (image) read[i] = vrnTest::meanColor(*image);
                // Lets go of the context before the thread ends, because the last reference is
                // dropped later on the main thread.
                gc->releaseContext();
            });
    }
    // The results are read only after the joins, which also make the workers' writes visible here.
    for (std::thread& t : workers)
        t.join();
    std::set<unsigned int> distinct(ids.begin(), ids.end());
    distinct.insert(context()->getContextID());
    // Four workers and the fixture's own context make five IDs; a duplicate would make the set
    // smaller.
    EXPECT_EQ(distinct.size(), size_t(threads) + 1);
    EXPECT_EQ(distinct.count(~0u), 0u);
    for (int i = 0; i < threads; ++i)
        EXPECT_TRUE(near(read[i], Vec4f(float(i) / 4.0f, 0.5f, 1.0f - float(i) / 4.0f, 1.0f)))
            << "thread " << i;
}

} // namespace
