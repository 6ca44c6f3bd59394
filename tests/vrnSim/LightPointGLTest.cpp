/*
 * Renders light points into a small image and checks the pixels read back. Some tests draw a
 * drawable directly, with positions given in pixels; others send a LightPointNode through cull and
 * draw with cullAndDraw(), where radiusForPixels() turns a wanted size on screen into a radius.
 * Checked are blending, point size, sprites, sectors and the fading of lights below one pixel. The
 * last test culls one large node with and without a thread pool and expects the same image byte
 * for byte.
 */
#include <vrnSim/LightPointDrawable.h>
#include <vrnSim/LightPointNode.h>
#include <vrnSim/LightPointSpriteDrawable.h>
#include <vrnSim/Sector.h>

#include <vrnUtil/CullVisitor.h>
#include <vrnUtil/RenderStage.h>
#include <vrnUtil/StateGraph.h>

#include <Loomwork/Executor.h>

#include <vrn/FrameStamp.h>
#include <vrn/Image.h>
#include <vrn/Matrixd.h>
#include <vrn/RefMatrix.h>
#include <vrn/RenderInfo.h>
#include <vrn/State.h>
#include <vrn/StateSet.h>
#include <vrn/Texture2D.h>
#include <vrn/Viewport.h>

#include "HeadlessTest.h"
#include "ImageCompare.h"
#include "RenderHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <vector>

using vrnSim::LightPoint;
using vrnSim::LightPointDrawable;
using vrnSim::LightPointNode;

namespace
{

// Colour channels read back as bytes; llvmpipe blends in 8 bits, so allow two steps.
const float kTolerance = 2.0f / 255.0f;

// Compares red, green and blue; alpha is left out.
bool near(const vrn::Vec4f& a, const vrn::Vec4f& b, float tolerance = kTolerance)
{
    for (int i = 0; i < 3; ++i)
        if (std::abs(a[i] - b[i]) > tolerance) return false;
    return true;
}

std::string text(const vrn::Vec4f& c)
{
    return "(" + std::to_string(c[0]) + ", " + std::to_string(c[1]) + ", " + std::to_string(c[2]) + ")";
}

class LightPointGLTest : public vrnTest::HeadlessTest
{
protected:
    void SetUp() override
    {
        HeadlessTest::SetUp();
        // A skip in the base class's SetUp() returns from that function alone, so without this
        // check the code below would still run.
        if (IsSkipped()) return;
        usePixelProjection();
    }

    void clearTo(const vrn::Vec4f& c)
    {
        vrn::gl().ClearColor(c[0], c[1], c[2], c[3]);
        vrn::gl().Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    void draw(const LightPointDrawable& d)
    {
        vrn::RenderInfo renderInfo(state());
        d.draw(renderInfo);
    }

    /// Culls node for a 64×64 view looking down −Z from the origin and draws the frame over black.
    vrn::ref_ptr<vrn::Image> cullAndDraw(vrn::Node& node)
    {
        vrnTest::CullHarness harness(width(), height(), state());
        harness.setProjection(vrn::Matrixd::perspective(45.0, 1.0, 1.0, 100.0));
        harness.setFrameStamp(new vrn::FrameStamp);
        // Notes how large a unit radius at distance 10 appears, while the matrices of the cull are
        // in place. The hook has to be set before cull(); radiusForPixels() divides by the result.
        harness.setBeforeTraversal([this](vrnUtil::CullVisitor& cv)
                                   { _pixelSizeAtTen = cv.pixelSize(vrn::Vec3f(0, 0, -10), 1.0f); });
        harness.cull(node);
        harness.draw();
        return readImage();
    }

    /// Radius that makes a light 10 units in front of the eye `pixels` large.
    float radiusForPixels(float pixels)
    {
        // Measured on first use, by culling an empty node just for the hook. Size is taken as
        // proportional to the radius: if a unit radius gave 4 pixels, 8.5 pixels would need a
        // radius of 2.125.
        if (_pixelSizeAtTen <= 0.0f)
        {
            vrn::ref_ptr<LightPointNode> probe = new LightPointNode;
            cullAndDraw(*probe);
        }
        return pixels / _pixelSizeAtTen;
    }

    static vrn::ref_ptr<vrn::Image> checker()
    {
        // Bottom row red, green; top row blue, white.
        const unsigned char pixels[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
        vrn::ref_ptr<vrn::Image> image = new vrn::Image;
        image->setImage(2, 2, 1, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        return image;
    }

    float _pixelSizeAtTen = 0.0f;
};

} // namespace

// At alpha 1 an additive light is added to the background, so green (0, 1, 0) over red (1, 0, 0)
// gives (1, 1, 0) and two greys give 0.4 + 0.4 = 0.8. A blended light multiplies what is under it
// by 1 − 1 = 0, so the last one drawn remains.
TEST_F(LightPointGLTest, AdditiveLightsBrightenBlendedLightsCover)
{
    struct Light
    {
        LightPoint::BlendingMode mode;
        vrn::Vec4f color;
    };
    struct Case
    {
        const char* name;
        vrn::Vec4f background;
        std::vector<Light> lights;
        vrn::Vec4f expected;
    };
    const vrn::Vec4f red(1, 0, 0, 1), black(0, 0, 0, 1);
    const Case cases[] = {
        {"additive green over red makes yellow",
         red,
         {{LightPoint::ADDITIVE, vrn::Vec4f(0, 1, 0, 1)}},
         vrn::Vec4f(1, 1, 0, 1)},
        {"blended green over red covers it",
         red,
         {{LightPoint::BLENDED, vrn::Vec4f(0, 1, 0, 1)}},
         vrn::Vec4f(0, 1, 0, 1)},
        {"two additive greys add up",
         black,
         {{LightPoint::ADDITIVE, vrn::Vec4f(0.4f, 0.4f, 0.4f, 1)},
          {LightPoint::ADDITIVE, vrn::Vec4f(0.4f, 0.4f, 0.4f, 1)}},
         vrn::Vec4f(0.8f, 0.8f, 0.8f, 1)},
        {"two blended greys do not",
         black,
         {{LightPoint::BLENDED, vrn::Vec4f(0.4f, 0.4f, 0.4f, 1)},
          {LightPoint::BLENDED, vrn::Vec4f(0.4f, 0.4f, 0.4f, 1)}},
         vrn::Vec4f(0.4f, 0.4f, 0.4f, 1)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        clearTo(c.background);
        vrn::ref_ptr<LightPointDrawable> d = new LightPointDrawable;
        for (const Light& l : c.lights)
        {
            if (l.mode == LightPoint::ADDITIVE)
                d->addAdditiveLightPoint(11, vrn::Vec3f(32, 32, 0), l.color);
            else
                d->addBlendedLightPoint(11, vrn::Vec3f(32, 32, 0), l.color);
        }
        draw(*d);
        vrn::ref_ptr<vrn::Image> shot = readImage();
        // The middle 4×4 of a 12-pixel point is fully covered, whatever the smoothing does at the rim.
        const vrn::Vec4f centre = vrnTest::meanColor(*shot, 30, 30, 4, 4);
        EXPECT_TRUE(near(centre, c.expected)) << text(centre);
        EXPECT_TRUE(near(shot->getColor(2, 2), c.background)) << "nothing drawn away from the light";
    }
}

// A white light on black adds its coverage to the brightness, so the sum is about the area of the
// disc: 28.3 for bin 5 (size 6), give or take 5.4, and 113.1 for bin 11 (size 12), give or take
// 21.6.
TEST_F(LightPointGLTest, PointSizeFollowsTheBin)
{
    // A smoothed point of size k + 1 covers about pi (k + 1)² / 4 pixels.
    for (unsigned int bin : {5u, 11u})
    {
        SCOPED_TRACE(bin);
        clearTo(vrn::Vec4f(0, 0, 0, 1));
        vrn::ref_ptr<LightPointDrawable> d = new LightPointDrawable;
        d->addAdditiveLightPoint(bin, vrn::Vec3f(32, 32, 0), vrn::Vec4f(1, 1, 1, 1));
        draw(*d);
        const double size = bin + 1.0;
        // Coverage of the antialiased rim is approximate: 15 % either way.
        EXPECT_NEAR(vrnTest::sumBrightness(*readImage()), 3.14159 * size * size / 4.0, 0.15 * size * size);
    }
}

TEST_F(LightPointGLTest, SpriteDrawableShowsTheBoundTexture)
{
    vrn::ref_ptr<vrn::Texture2D> texture = new vrn::Texture2D(checker().get());
    // Without filtering between texels, each quarter of the sprite has one flat colour that can be
    // compared with a texel.
    texture->setFilter(vrn::Texture::MIN_FILTER, vrn::Texture::NEAREST);
    texture->setFilter(vrn::Texture::MAG_FILTER, vrn::Texture::NEAREST);
    vrn::ref_ptr<vrn::StateSet> textured = new vrn::StateSet;
    textured->setTextureAttributeAndModes(0, texture.get());
    state()->pushStateSet(textured.get());
    state()->apply();

    vrn::ref_ptr<vrnSim::LightPointSpriteDrawable> sprite = new vrnSim::LightPointSpriteDrawable;
    // Bin 31 gives 32 pixels, which reach from 16 to 48 around the centre. The four samples, at 20
    // to 28 and 36 to 44, stay clear of the rim and of the seams between texels.
    sprite->addBlendedLightPoint(31, vrn::Vec3f(32, 32, 0), vrn::Vec4f(1, 1, 1, 1));
    draw(*sprite);
    vrn::ref_ptr<vrn::Image> shot = readImage();

    // The 32-pixel sprite covers the whole middle; each quadrant shows one texel, whichever way up.
    const vrn::Vec4f quadrants[] = {
        vrnTest::meanColor(*shot, 20, 20, 8, 8), vrnTest::meanColor(*shot, 36, 20, 8, 8),
        vrnTest::meanColor(*shot, 20, 36, 8, 8), vrnTest::meanColor(*shot, 36, 36, 8, 8)};
    const vrn::Vec4f texels[] = {vrn::Vec4f(1, 0, 0, 1), vrn::Vec4f(0, 1, 0, 1), vrn::Vec4f(0, 0, 1, 1),
                                 vrn::Vec4f(1, 1, 1, 1)};
    // A set does not care which quadrant shows which texel. Four entries are reached only if the
    // quadrants match four different texels.
    std::set<int> found;
    for (const vrn::Vec4f& q : quadrants)
    {
        for (int t = 0; t < 4; ++t)
            if (near(q, texels[t])) found.insert(t);
    }
    EXPECT_EQ(found.size(), 4u) << text(quadrants[0]) << text(quadrants[1]) << text(quadrants[2])
                                << text(quadrants[3]);

    // The plain drawable under the same state turns texturing off: a white disc.
    clearTo(vrn::Vec4f(0, 0, 0, 1));
    vrn::ref_ptr<LightPointDrawable> plain = new LightPointDrawable;
    plain->addBlendedLightPoint(31, vrn::Vec3f(32, 32, 0), vrn::Vec4f(1, 1, 1, 1));
    draw(*plain);
    EXPECT_TRUE(near(vrnTest::meanColor(*readImage(), 28, 28, 8, 8), vrn::Vec4f(1, 1, 1, 1)));
    state()->popStateSet();
}

// The vector from the light to the eye is (0, 0, 10). The first lobe points along it, the second
// is turned by 180 degrees and the third by 90, which already counts as outside.
TEST_F(LightPointGLTest, LightBehindItsSectorDisappears)
{
    struct Case
    {
        const char* name;
        vrn::Vec3f lobeDirection;
        bool visible;
    };
    // The eye looks down −Z at a light 10 units away, so the light is seen from +Z.
    const Case cases[] = {{"lobe towards the eye", vrn::Vec3f(0, 0, 1), true},
                          {"lobe away from the eye", vrn::Vec3f(0, 0, -1), false},
                          {"lobe across the view", vrn::Vec3f(1, 0, 0), false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        vrn::ref_ptr<LightPointNode> node = new LightPointNode;
        LightPoint lp(vrn::Vec3f(0, 0, -10), vrn::Vec4f(1, 1, 1, 1));
        // Drawn as a point of 8 pixels with a fainter one of 9 on top. The smaller alone covers
        // about 50 pixels, well above the 30 asked for below.
        lp._radius = radiusForPixels(8.5f);
        lp._sector = new vrnSim::DirectionalSector(c.lobeDirection, 0.5f, 0.5f, 0.0f, 0.1f);
        node->addLightPoint(lp);
        const unsigned int lit = vrnTest::countPixelsBrighter(*cullAndDraw(*node), 32);
        if (c.visible)
            EXPECT_GT(lit, 30u);
        else
            EXPECT_EQ(lit, 0u);
    }
}

TEST_F(LightPointGLTest, SubPixelLightFadesWithItsSize)
{
    auto brightness = [this](float pixels)
    {
        vrn::ref_ptr<LightPointNode> node = new LightPointNode;
        LightPoint lp(vrn::Vec3f(0, 0, -10), vrn::Vec4f(1, 1, 1, 1));
        // Added to black, the light's brightness is proportional to its alpha, so the ratios below
        // measure the alpha.
        lp._blendingMode = LightPoint::ADDITIVE;
        lp._radius = radiusForPixels(pixels);
        node->addLightPoint(lp);
        return vrnTest::sumBrightness(*cullAndDraw(*node));
    };
    // Just under one pixel, so the reference goes through the same sub-pixel rule as the smaller
    // lights: one point of size 1 with alpha scaled by the size. From 1.0 on the light would be
    // split between two sizes.
    const double full = brightness(0.999f);
    ASSERT_GT(full, 0.3);
    for (float pixels : {0.5f, 0.25f})
    {
        SCOPED_TRACE(pixels);
        // The same one-pixel point, its alpha scaled by its size; 8-bit rounding per pixel.
        EXPECT_NEAR(brightness(pixels) / full, pixels, 0.05);
    }
    // An alpha of 0.003 lies below 1/256, where the cull drops the light.
    EXPECT_EQ(brightness(0.003f), 0.0);
}

TEST_F(LightPointGLTest, SplitCullDrawsTheOneThreadPicture)
{
    // A node big enough to be culled over several threads, whose tasks leave their lights in runs
    // that are drawn one after the other. The lights pile up many deep in a small view, blended in
    // different colours and sizes, so a light drawn out of order changes some pixel.
    std::mt19937 rng(41);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    vrn::ref_ptr<LightPointNode> node = new LightPointNode;
    for (int i = 0; i < 200000; ++i)
    {
        const float depth = 10.0f + 20.0f * unit(rng);
        // The sideways spread is at most 0.3 of the depth, while the 45 degree view reaches 0.41
        // of it, so the light centres lie inside the picture.
        LightPoint lp(
            vrn::Vec3f((unit(rng) - 0.5f) * 0.6f * depth, (unit(rng) - 0.5f) * 0.6f * depth, -depth),
            vrn::Vec4f(unit(rng), unit(rng), unit(rng), 0.3f + 0.7f * unit(rng)));
        lp._radius = 0.02f + 0.1f * unit(rng);
        lp._blendingMode = i % 4 == 0 ? LightPoint::ADDITIVE : LightPoint::BLENDED;
        node->addLightPoint(lp);
    }

    Loomwork::ThreadPool pool(3);
    // Null leaves the cull on the calling thread; the pool adds three workers to it. The two
    // pictures differ in nothing else.
    Loomwork::Executor* executors[] = {nullptr, &pool};
    vrn::ref_ptr<vrn::Image> pictures[2];
    for (int i = 0; i < 2; ++i)
    {
        vrnTest::CullHarness harness(width(), height(), state());
        harness.setProjection(vrn::Matrixd::perspective(45.0, 1.0, 1.0, 100.0));
        harness.setBeforeTraversal([&](vrnUtil::CullVisitor& cv) { cv.setExecutor(executors[i]); });
        harness.cull(*node);
        harness.draw();
        pictures[i] = readImage();
    }
    ASSERT_EQ(pictures[0]->getTotalSizeInBytes(), pictures[1]->getTotalSizeInBytes());
    EXPECT_EQ(std::memcmp(pictures[0]->data(), pictures[1]->data(), pictures[0]->getTotalSizeInBytes()), 0);
    // Two black pictures would be equal as well, so the first one must also show light.
    EXPECT_GT(vrnTest::sumBrightness(*pictures[0]), 0.25 * width() * height()) << "the lights cover the view";
}
