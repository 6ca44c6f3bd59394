#include <vrnSim/SphereSegment.h>

#include "HeadlessTest.h"
#include "ImageCompare.h"

#include <vrnUtil/SceneView.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using vrnSim::SphereSegment;

namespace
{

// 128 × 128 pixels looking straight down −Z at [−1.2, 1.2]² (x right, y up).
class SphereSegmentGLTest : public vrnTest::HeadlessTest
{
public:
    SphereSegmentGLTest() : HeadlessTest(128, 128) {}

    static int pixel(float coordinate) { return static_cast<int>((coordinate + 1.2f) / 2.4f * 128.0f); }
};

enum Colour
{
    RED,
    GREEN,
    BLUE,
    YELLOW,
    COLOUR_COUNT
};

const vrn::Vec4f kColours[COLOUR_COUNT] = {vrn::Vec4f(1, 0, 0, 1), vrn::Vec4f(0, 1, 0, 1),
                                           vrn::Vec4f(0, 0, 1, 1), vrn::Vec4f(1, 1, 0, 1)};

Colour classify(const vrn::Vec4f& c, bool& lit)
{
    lit = c.r() > 0.5f || c.g() > 0.5f || c.b() > 0.5f;
    if (c.r() > 0.5f && c.g() > 0.5f) return YELLOW;
    if (c.r() > 0.5f) return RED;
    if (c.g() > 0.5f) return GREEN;
    return BLUE;
}

// Pixels of each colour in a window around (x, y) in scene units.
std::vector<unsigned int> coloursAround(const vrn::Image& image, float x, float y, int halfWidth)
{
    std::vector<unsigned int> counts(COLOUR_COUNT, 0);
    const int px = SphereSegmentGLTest::pixel(x), py = SphereSegmentGLTest::pixel(y);
    for (int row = py - halfWidth; row <= py + halfWidth; ++row)
        for (int column = px - halfWidth; column <= px + halfWidth; ++column)
        {
            if (row < 0 || column < 0 || row >= image.t() || column >= image.s()) continue;
            bool lit = false;
            const Colour colour = classify(image.getColor(column, row), lit);
            if (lit) ++counts[colour];
        }
    return counts;
}

} // namespace

TEST_F(SphereSegmentGLTest, EachPartAppearsInItsOwnColourWhereItLies)
{
    // Seen from above, the patch is the band of radii 0.5 … 1 between ±45° about +Y; the upper
    // cone fills the disc inside radius 0.5; the spokes and the side edge lines run along the
    // ±45° rays; the edge lines close the band with arcs at radii 0.5 and 1.
    struct Spot
    {
        const char* where;
        float x, y;
        int halfWidth; // lines are one pixel wide and fall anywhere in a window this size
    };
    struct Case
    {
        const char* name;
        int mask;
        Colour colour;
        std::vector<Spot> lit;  // the colour shows here
        std::vector<Spot> dark; // nothing shows here
    };
    const Spot bandMiddle{"middle of the band", 0.0f, 0.75f, 3};
    const Spot nearCentre{"inside the upper cone", 0.0f, 0.25f, 3};
    const Spot rayMiddle{"on the +45° ray", 0.53f, 0.53f, 2};
    const Spot outerArc{"outer arc", 0.0f, 1.0f, 2};
    const Spot innerArc{"inner arc", 0.0f, 0.5f, 2};
    const Spot below{"below the centre", 0.0f, -0.5f, 5};
    const Case cases[] = {
        {"surface", SphereSegment::SURFACE, RED, {bandMiddle}, {nearCentre, below}},
        {"sides", SphereSegment::SIDES, GREEN, {bandMiddle, nearCentre}, {below}},
        {"spokes", SphereSegment::SPOKES, BLUE, {rayMiddle, {"centre", 0.0f, 0.0f, 2}}, {bandMiddle, below}},
        {"edge lines", SphereSegment::EDGELINE, YELLOW, {outerArc, innerArc, rayMiddle}, {nearCentre, below}},
        // Seen from above, the patch covers the lower sides, and the upper cone lies above the
        // lower side inside radius 0.5.
        {"everything", SphereSegment::ALL, RED, {bandMiddle}, {below}},
        {"everything, centre", SphereSegment::ALL, GREEN, {nearCentre}, {below}},
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        vrn::ref_ptr<SphereSegment> seg =
            new SphereSegment(vrn::Vec3f(0, 0, 0), 1.0f, -0.7853982f, 0.7853982f, 0.0f, 1.0471976f, 16);
        seg->setSurfaceColor(kColours[RED]);
        seg->setSideColor(kColours[GREEN]);
        seg->setSpokeColor(kColours[BLUE]);
        seg->setEdgeLineColor(kColours[YELLOW]);
        seg->setDrawMask(c.mask);

        vrn::ref_ptr<vrnUtil::SceneView> view = new vrnUtil::SceneView(context());
        view->setSceneData(seg.get());
        view->getCamera()->setViewport(0, 0, width(), height());
        view->getCamera()->setClearColor(vrn::Vec4f(0, 0, 0, 1));
        view->getCamera()->setViewMatrixAsLookAt(vrn::Vec3d(0, 0, 5), vrn::Vec3d(0, 0, 0),
                                                 vrn::Vec3d(0, 1, 0));
        view->getCamera()->setProjectionMatrixAsOrtho(-1.2, 1.2, -1.2, 1.2, 1.0, 10.0);
        view->frame(0.0);

        vrn::ref_ptr<vrn::Image> image = view->readImage();
        ASSERT_TRUE(image.valid());

        for (const Spot& spot : c.lit)
        {
            SCOPED_TRACE(spot.where);
            const std::vector<unsigned int> counts = coloursAround(*image, spot.x, spot.y, spot.halfWidth);
            EXPECT_GT(counts[c.colour], 0u);
            if (c.mask == SphereSegment::ALL) continue; // other parts may show at the edges of a spot
            for (int other = 0; other < COLOUR_COUNT; ++other)
            {
                if (other == c.colour) continue;
                EXPECT_EQ(counts[other], 0u) << other;
            }
        }
        for (const Spot& spot : c.dark)
        {
            SCOPED_TRACE(spot.where);
            const std::vector<unsigned int> counts = coloursAround(*image, spot.x, spot.y, spot.halfWidth);
            for (int colour = 0; colour < COLOUR_COUNT; ++colour)
                EXPECT_EQ(counts[colour], 0u) << colour;
        }
        // A single part leaves every other colour out of the whole picture.
        if (c.mask != SphereSegment::ALL)
        {
            std::vector<unsigned int> total = coloursAround(*image, 0.0f, 0.0f, 128);
            for (int other = 0; other < COLOUR_COUNT; ++other)
            {
                if (other == c.colour) continue;
                EXPECT_EQ(total[other], 0u) << other;
            }
        }
    }
}

TEST_F(SphereSegmentGLTest, TranslucentColourBlendsByItsAlpha)
{
    // Half-transparent red over black: a blending no-op would show pure red, alpha blending half.
    vrn::ref_ptr<SphereSegment> seg =
        new SphereSegment(vrn::Vec3f(0, 0, 0), 1.0f, -0.7853982f, 0.7853982f, 0.0f, 1.0471976f, 16);
    seg->setAllColors(vrn::Vec4f(1, 0, 0, 0.5f));
    seg->setDrawMask(SphereSegment::SURFACE);

    vrn::ref_ptr<vrnUtil::SceneView> view = new vrnUtil::SceneView(context());
    view->setSceneData(seg.get());
    view->getCamera()->setViewport(0, 0, width(), height());
    view->getCamera()->setClearColor(vrn::Vec4f(0, 0, 0, 1));
    view->getCamera()->setViewMatrixAsLookAt(vrn::Vec3d(0, 0, 5), vrn::Vec3d(0, 0, 0), vrn::Vec3d(0, 1, 0));
    view->getCamera()->setProjectionMatrixAsOrtho(-1.2, 1.2, -1.2, 1.2, 1.0, 10.0);
    view->frame(0.0);
    vrn::ref_ptr<vrn::Image> image = view->readImage();
    ASSERT_TRUE(image.valid());
    const vrn::Vec4f band = image->getColor(pixel(0.0f), pixel(0.75f));
    EXPECT_NEAR(band.r(), 0.5f, 0.05f);
    EXPECT_LT(band.g(), 0.05f);
}
