/*
 * Draws the parts of a SphereSegment against a recorder of GL calls and compares the calls,
 * bounds, state sets and display lists with values worked out by hand. The helpers form one path:
 * draw() turns a drawable into a list of named calls with numbers, Expect writes the same kind of
 * list by hand, and expectSameCalls() compares the two. Tests address parts by drawable index, so
 * they rely on the order fixed in kPartOrder. Angles are radians throughout. The later tests cover
 * which setter refreshes what, and how parts behave when they are copied, cloned alone or kept
 * after their segment is gone.
 */
#include <vrnSim/SphereSegment.h>

#include "GLRecorder.h"
#include "NotifyCapture.h"

#include <vrn/CullFace.h>
#include <vrn/Geometry.h>
#include <vrn/RenderInfo.h>
#include <vrn/State.h>
#include <vrn/StateSet.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using vrnSim::SphereSegment;

namespace
{

// Compared with the default angles by exact equality, so it must be the same float as the class
// uses, not merely close to it.
const float kHalfPi = 1.5707964f;

// A recorded call with its arguments read back as numbers.
struct Call
{
    std::string name;
    // One entry per argument. A pointer argument is held as NaN, and a call without arguments,
    // such as End, has an empty list.
    std::vector<float> values;
};

// The recorder is never handed to the drawable, so it has to exist before draw() is called to pick
// up the calls. A part that draws nothing gives an empty list, which several tests use as their
// check.
std::vector<Call> draw(const vrn::Drawable& drawable)
{
    vrnTest::GLRecorder rec;
    vrn::ref_ptr<vrn::State> state = new vrn::State;
    vrn::RenderInfo renderInfo(state.get());
    drawable.draw(renderInfo);
    std::vector<Call> calls;
    for (const vrnTest::GLRecorder::Call& c : rec.calls())
    {
        Call call{c.name, {}};
        // std::stof throws on text that is not a number, so the recorder's "ptr" is turned into
        // NaN first.
        for (const std::string& arg : c.args)
            call.values.push_back(arg == "ptr" ? std::numeric_limits<float>::quiet_NaN() : std::stof(arg));
        calls.push_back(call);
    }
    return calls;
}

// Unit direction for an azimuth measured from +Y towards +X and an elevation above the XY plane.
// D(0, 0) is (0, 1, 0), D(π/2, 0) is (1, 0, 0), and an elevation of π/2 gives +Z whatever the
// azimuth.
vrn::Vec3f D(float az, float el)
{
    return vrn::Vec3f(std::cos(el) * std::sin(az), std::cos(el) * std::cos(az), std::sin(el));
}

// Builds the expected call list of one drawable the way the drawing is described to a user.
struct Expect
{
    std::vector<Call> calls;
    void begin(GLenum mode) { calls.push_back({"Begin", {float(mode)}}); }
    void end() { calls.push_back({"End", {}}); }
    // The colour is passed by pointer, so a comparison shows that the call is made at this point
    // but not which colour it carries.
    void color() { calls.push_back({"Color4fv", {std::numeric_limits<float>::quiet_NaN()}}); }
    void vertex(const vrn::Vec3f& v) { calls.push_back({"Vertex3f", {v.x(), v.y(), v.z()}}); }
    void normal(const vrn::Vec3f& n) { calls.push_back({"Normal3f", {n.x(), n.y(), n.z()}}); }
};

// A failed ASSERT leaves only this helper, so a caller looping over drawables goes on to the next
// one. Checking both sizes before indexing keeps every access in range.
void expectSameCalls(const std::vector<Call>& actual, const std::vector<Call>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
    {
        SCOPED_TRACE("call " + std::to_string(i));
        ASSERT_EQ(actual[i].name, expected[i].name);
        ASSERT_EQ(actual[i].values.size(), expected[i].values.size());
        for (size_t k = 0; k < actual[i].values.size(); ++k)
        {
            // NaN in the expected list works as a wildcard: EXPECT_NEAR against NaN can't succeed.
            // The argument count has already been compared, so a missing pointer argument is still
            // noticed.
            if (std::isnan(expected[i].values[k])) continue; // a pointer argument
            // The recorder prints six significant digits.
            EXPECT_NEAR(actual[i].values[k], expected[i].values[k], 1e-4f) << actual[i].name << " arg " << k;
        }
    }
}

std::vector<std::string> classNames(const SphereSegment& seg)
{
    std::vector<std::string> names;
    for (unsigned int i = 0; i < seg.getNumDrawables(); ++i)
        names.push_back(seg.getDrawable(i)->className());
    return names;
}

// The index is the part's identity in the tests below: 2 to 5 are the sides at minimum azimuth,
// maximum azimuth, minimum elevation and maximum elevation. The spokes 6 to 9 run through (az min,
// el min), (az min, el max), (az max, el min) and (az max, el max).
const std::vector<std::string> kPartOrder = {"Surface", "EdgeLine", "Side",  "Side",  "Side",
                                             "Side",    "Spoke",    "Spoke", "Spoke", "Spoke"};

void expectBox(const vrn::BoundingBox& box, const vrn::Vec3f& min, const vrn::Vec3f& max)
{
    // An empty box fails here once instead of giving six misleading coordinate errors.
    ASSERT_TRUE(box.valid());
    for (int k = 0; k < 3; ++k)
    {
        EXPECT_NEAR(box._min[k], min[k], 1e-5f) << "min " << k;
        EXPECT_NEAR(box._max[k], max[k], 1e-5f) << "max " << k;
    }
}

} // namespace

TEST(SphereSegment, DefaultIsAQuarterHemisphereWithTenPartsInOrder)
{
    vrn::ref_ptr<SphereSegment> seg = new SphereSegment;
    EXPECT_STREQ(seg->className(), "SphereSegment");
    EXPECT_STREQ(seg->libraryName(), "vrnSim");
    EXPECT_EQ(seg->getCentre(), vrn::Vec3f(0, 0, 0));
    EXPECT_EQ(seg->getRadius(), 1.0f);
    float azMin, azMax, elevMin, elevMax;
    seg->getArea(azMin, azMax, elevMin, elevMax);
    EXPECT_EQ(azMin, 0.0f);
    EXPECT_EQ(azMax, kHalfPi);
    EXPECT_EQ(elevMin, 0.0f);
    EXPECT_EQ(elevMax, kHalfPi);
    EXPECT_EQ(seg->getDensity(), 10);
    EXPECT_EQ(seg->getDrawMask(), SphereSegment::ALL);
    for (const vrn::Vec4f& c :
         {seg->getSurfaceColor(), seg->getSpokeColor(), seg->getEdgeLineColor(), seg->getSideColor()})
        EXPECT_EQ(c, vrn::Vec4f(0, 0, 0, 0));

    EXPECT_EQ(classNames(*seg), kPartOrder);
    for (unsigned int i = 0; i < seg->getNumDrawables(); ++i)
    {
        SCOPED_TRACE(i);
        const vrn::Drawable* d = seg->getDrawable(i);
        EXPECT_STREQ(d->libraryName(), "vrnSim");
        // className() is compared through std::string so that the characters are compared and not
        // two pointers.
        const bool unlit =
            d->className() == std::string("EdgeLine") || d->className() == std::string("Spoke");
        if (unlit)
        {
            ASSERT_NE(d->getStateSet(), nullptr);
            EXPECT_EQ(d->getStateSet()->getMode(GL_LIGHTING), vrn::StateAttribute::OFF);
        }
        else
        {
            // The default alpha is 0, yet a new surface or side has no state set: blending is set
            // up by the colour setters, not by construction.
            EXPECT_EQ(d->getStateSet(), nullptr);
        }
    }

    // The geode box is the union of the parts: the quarter hemisphere together with the centre.
    expectBox(seg->getBoundingBox(), vrn::Vec3f(0, 0, 0), vrn::Vec3f(1, 1, 1));

    vrn::ref_ptr<vrn::Object> fresh = seg->cloneType();
    EXPECT_TRUE(seg->isSameKindAs(fresh.get()));
    vrn::ref_ptr<vrn::Geode> plain = new vrn::Geode;
    // Being derived from Geode is not enough: a plain Geode does not count as the same kind.
    EXPECT_FALSE(seg->isSameKindAs(plain.get()));
}

TEST(SphereSegment, ConstructorsAndSetAreaStoreTheAngles)
{
    // Out-of-order and out-of-range angles are kept as given.
    vrn::ref_ptr<SphereSegment> seg =
        new SphereSegment(vrn::Vec3f(1, 2, 3), 4.0f, 2.0f, -1.0f, 7.0f, -7.0f, 3);
    float azMin, azMax, elevMin, elevMax;
    seg->getArea(azMin, azMax, elevMin, elevMax);
    EXPECT_EQ(seg->getCentre(), vrn::Vec3f(1, 2, 3));
    EXPECT_EQ(seg->getRadius(), 4.0f);
    EXPECT_EQ(azMin, 2.0f);
    EXPECT_EQ(azMax, -1.0f);
    EXPECT_EQ(elevMin, 7.0f);
    EXPECT_EQ(elevMax, -7.0f);
    EXPECT_EQ(seg->getDensity(), 3);
    EXPECT_EQ(classNames(*seg), kPartOrder);

    struct Case
    {
        const char* name;
        vrn::Vec3f vec;
        // Full widths, with half lying on each side of the middle direction.
        float azRange, elevRange;
        float azimuth, elevation; // of the middle of the area
        vrn::Vec3f unit;          // what getArea gives back
    };
    const Case cases[] = {
        {"along +Y", vrn::Vec3f(0, 1, 0), 1.0f, 0.5f, 0.0f, 0.0f, vrn::Vec3f(0, 1, 0)},
        {"zero vector counts as +Y", vrn::Vec3f(0, 0, 0), 1.0f, 0.5f, 0.0f, 0.0f, vrn::Vec3f(0, 1, 0)},
        {"long vector along +X", vrn::Vec3f(5, 0, 0), 0.2f, 0.4f, kHalfPi, 0.0f, vrn::Vec3f(1, 0, 0)},
        {"diagonal up", vrn::Vec3f(0, -3, 3), 0.5f, 0.1f, 3.1415927f, 0.7853982f,
         vrn::Vec3f(0, -0.7071068f, 0.7071068f)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The same segment is used for each case, so setArea has to replace all four angles left
        // by the case before. Only the direction of the vector counts: (5, 0, 0) with a range of
        // 0.2 gives azimuths from about 1.4708 to 1.6708.
        seg->setArea(c.vec, c.azRange, c.elevRange);
        seg->getArea(azMin, azMax, elevMin, elevMax);
        EXPECT_NEAR(azMin, c.azimuth - c.azRange * 0.5f, 1e-6f);
        // The limits are not wrapped into one turn. For "diagonal up" the middle azimuth is π and
        // the range 0.5, so the maximum is about 3.3916, beyond π.
        EXPECT_NEAR(azMax, c.azimuth + c.azRange * 0.5f, 1e-6f);
        EXPECT_NEAR(elevMin, c.elevation - c.elevRange * 0.5f, 1e-6f);
        EXPECT_NEAR(elevMax, c.elevation + c.elevRange * 0.5f, 1e-6f);

        vrn::Vec3f unit;
        float azRange = 0.0f, elevRange = 0.0f;
        // The reverse direction: the middle of the stored angles comes back as a unit vector, so
        // the length of the vector given to setArea is lost and a zero vector returns as +Y.
        seg->getArea(unit, azRange, elevRange);
        EXPECT_NEAR(azRange, c.azRange, 1e-6f);
        EXPECT_NEAR(elevRange, c.elevRange, 1e-6f);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(unit[k], c.unit[k], 1e-6f) << k;

        vrn::ref_ptr<SphereSegment> built =
            new SphereSegment(vrn::Vec3f(0, 0, 0), 1.0f, c.vec, c.azRange, c.elevRange, 4);
        float bAzMin, bAzMax, bElevMin, bElevMax;
        built->getArea(bAzMin, bAzMax, bElevMin, bElevMax);
        // Exact equality, unlike the tolerances above: the constructor taking a direction must
        // arrive at the very same floats as setArea does from the same input.
        EXPECT_EQ(bAzMin, azMin);
        EXPECT_EQ(bAzMax, azMax);
        EXPECT_EQ(bElevMin, elevMin);
        EXPECT_EQ(bElevMax, elevMax);
        EXPECT_EQ(classNames(*built), kPartOrder);
    }
}

// The exact immediate-mode sequence of every part, on a segment small enough to write out.
TEST(SphereSegment, EachPartDrawsItsStripsAndFans)
{
    const vrn::Vec3f c(1, 2, 3);
    const float r = 2.0f, az0 = 0.2f, az1 = 1.0f, el0 = -0.3f, el1 = 0.5f;
    const int n = 2;
    vrn::ref_ptr<SphereSegment> seg = new SphereSegment(c, r, az0, az1, el0, el1, n);
    // Both steps come to 0.4, so the samples are azimuths 0.2, 0.6, 1.0 and elevations -0.3, 0.1,
    // 0.5.
    const float dAz = (az1 - az0) / n, dEl = (el1 - el0) / n;
    auto az = [&](int i) { return az0 + i * dAz; };
    auto el = [&](int j) { return el0 + j * dEl; };
    auto P = [&](float a, float e) { return c + D(a, e) * r; };

    // The surface is drawn twice, first facing the centre and then facing outwards, with one strip
    // per azimuth step. With n = 2 that makes four strips of six vertices, all after a single
    // colour call.
    Expect surface;
    surface.color();
    for (int pass = 0; pass < 2; ++pass)
        for (int i = 1; i <= n; ++i)
        {
            surface.begin(GL_QUAD_STRIP);
            for (int j = 0; j <= n; ++j)
            {
                // Swapping the two columns in the second pass reverses the winding of the strip,
                // so the front face of each pass lies on the side its normals point to. Back-face
                // culling depends on this.
                const float first = pass == 0 ? az(i - 1) : az(i);
                const float second = pass == 0 ? az(i) : az(i - 1);
                const float sign = pass == 0 ? -1.0f : 1.0f;
                surface.normal(D(first, el(j)) * sign);
                surface.vertex(P(first, el(j)));
                surface.normal(D(second, el(j)) * sign);
                surface.vertex(P(second, el(j)));
            }
            surface.end();
        }

    // Order matters here: the upper arc comes before the lower one, then the minimum azimuth
    // before the maximum. The strips are open, and each corner is emitted by both strips that meet
    // there.
    Expect edges;
    edges.color();
    for (float e : {el1, el0})
    {
        edges.begin(GL_LINE_STRIP);
        for (int i = 0; i <= n; ++i)
            edges.vertex(P(az(i), e));
        edges.end();
    }
    for (float a : {az0, az1})
    {
        edges.begin(GL_LINE_STRIP);
        for (int j = 0; j <= n; ++j)
            edges.vertex(P(a, el(j)));
        edges.end();
    }

    // A side: two fans from the centre, the first with normal `first` over the arc in the given
    // direction, the second reversed with the opposite normal.
    auto side = [&](const vrn::Vec3f& first, std::function<vrn::Vec3f(int)> arc, bool forwards)
    {
        Expect e;
        e.color();
        for (int f = 0; f < 2; ++f)
        {
            // The arc's direction and the normal flip together, so each fan turns
            // counter-clockwise about its own normal. Changing one without the other would light
            // the face that culling removes.
            const bool fwd = f == 0 ? forwards : !forwards;
            // One normal serves the whole fan, so it is set before Begin, whereas the surface sets
            // a normal for each vertex.
            e.normal(f == 0 ? first : -first);
            e.begin(GL_TRIANGLE_FAN);
            e.vertex(c);
            for (int k = 0; k <= n; ++k)
                e.vertex(arc(fwd ? k : n - k));
            e.end();
        }
        return e;
    };
    // Cross products of two edge directions, expected without scaling to unit length: for the
    // azimuth sides the length is sin(0.8), about 0.717. Both of these point towards increasing
    // azimuth, hence the minus for the minimum side below, whose first fan faces out of the
    // segment.
    const vrn::Vec3f kMin = D(az0, el0) ^ D(az0, el1);
    const vrn::Vec3f kMax = D(az1, el0) ^ D(az1, el1);
    // Taken from the two end directions of the arc, although a side at constant elevation is
    // curved. Both point upwards, so with the signs used below the first fan of each elevation
    // side faces into the segment.
    const vrn::Vec3f mMin = D(az1, el0) ^ D(az0, el0);
    const vrn::Vec3f mMax = D(az1, el1) ^ D(az0, el1);
    // The angle is captured by value because the returned lambda outlives the parameter. The other
    // captures refer to locals of the test, which live long enough.
    auto azArc = [&](float a) { return [&, a](int k) { return P(a, el(k)); }; };
    auto elArc = [&](float e) { return [&, e](int k) { return P(az(k), e); }; };

    // Five calls in all: colour, Begin, the centre, the outer end and End. Later tests count on
    // this length and on the outer end being at index 3.
    auto spoke = [&](float a, float e)
    {
        Expect s;
        s.color();
        s.begin(GL_LINES);
        s.vertex(c);
        s.vertex(P(a, e));
        s.end();
        return s;
    };

    const Expect expected[] = {
        surface,
        edges,
        side(-kMin, azArc(az0), false), // AZIM MIN
        side(kMax, azArc(az1), true),   // AZIM MAX
        side(mMin, elArc(el0), false),  // ELEV MIN
        side(-mMax, elArc(el1), true),  // ELEV MAX
        spoke(az0, el0),
        spoke(az0, el1),
        spoke(az1, el0),
        spoke(az1, el1),
    };
    // The loop below indexes both the segment and the ten expected lists, so a different number of
    // parts must stop the test here.
    ASSERT_EQ(seg->getNumDrawables(), 10u);
    for (unsigned int i = 0; i < 10; ++i)
    {
        SCOPED_TRACE("drawable " + std::to_string(i));
        expectSameCalls(draw(*seg->getDrawable(i)), expected[i].calls);
    }
}

TEST(SphereSegment, DrawMaskChoosesTheParts)
{
    struct Case
    {
        const char* name;
        int mask;
        std::vector<bool> drawn; // per drawable, in list order
    };
    const bool Y = true, N = false;
    const Case cases[] = {
        {"all", SphereSegment::ALL, {Y, Y, Y, Y, Y, Y, Y, Y, Y, Y}},
        {"surface and edge lines",
         SphereSegment::SURFACE | SphereSegment::EDGELINE,
         {Y, Y, N, N, N, N, N, N, N, N}},
        {"sides", SphereSegment::SIDES, {N, N, Y, Y, Y, Y, N, N, N, N}},
        {"spokes", SphereSegment::SPOKES, {N, N, N, N, N, N, Y, Y, Y, Y}},
        {"the unused bit", 0x4, {N, N, N, N, N, N, N, N, N, N}},
    };
    vrn::ref_ptr<SphereSegment> seg = new SphereSegment;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        seg->setDrawMask(c.mask);
        // A part that is masked out issues no call at all, not even its colour, so an empty list
        // is the whole check.
        for (unsigned int i = 0; i < 10; ++i)
            EXPECT_EQ(!draw(*seg->getDrawable(i)).empty(), c.drawn[i]) << "drawable " << i;
    }

    // The default segment: 10 × 10 quads per pass, drawn in both directions.
    seg->setDrawMask(SphereSegment::ALL);
    std::vector<Call> calls = draw(*seg->getDrawable(0));
    size_t strips = 0, vertices = 0;
    for (const Call& call : calls)
    {
        strips += call.name == "Begin";
        vertices += call.name == "Vertex3f";
    }
    // Ten azimuth steps in two passes give 20 strips, and the 11 elevation samples of each strip
    // carry two vertices apiece, which gives 22.
    EXPECT_EQ(strips, 20u);
    EXPECT_EQ(vertices, 20u * 22u);
}

TEST(SphereSegment, PartBoundsAndWhichSettersRefreshThem)
{
    // Surface and edge lines leave the centre out; sides and spokes reach it.
    vrn::ref_ptr<SphereSegment> seg = new SphereSegment(vrn::Vec3f(0, 0, 0), 1.0f, 0.0f, 0.0f, 0.5f, 1.0f, 4);
    // The azimuth range is zero at azimuth 0, so all parts lie in the plane x = 0 and the boxes
    // can be read off by hand: y runs from about 0.540 to 0.878 and z from about 0.479 to 0.841.
    const float zLow = std::sin(0.5f), zHigh = std::sin(1.0f), yLow = std::cos(1.0f), yHigh = std::cos(0.5f);
    expectBox(seg->getDrawable(0)->getBoundingBox(), vrn::Vec3f(0, yLow, zLow), vrn::Vec3f(0, yHigh, zHigh));
    expectBox(seg->getDrawable(1)->getBoundingBox(), vrn::Vec3f(0, yLow, zLow), vrn::Vec3f(0, yHigh, zHigh));
    expectBox(seg->getDrawable(2)->getBoundingBox(), vrn::Vec3f(0, 0, 0), vrn::Vec3f(0, yHigh, zHigh));
    // The lower elevation side stays at elevation 0.5, so it reaches only zLow. The spoke at index
    // 7 ends at elevation 1.0, which gives the smaller y together with the larger z.
    expectBox(seg->getDrawable(4)->getBoundingBox(), vrn::Vec3f(0, 0, 0), vrn::Vec3f(0, yHigh, zLow));
    expectBox(seg->getDrawable(7)->getBoundingBox(), vrn::Vec3f(0, 0, 0), vrn::Vec3f(0, yLow, zHigh));

    // A half circle sampled once per half reaches no further than x = 0; sampled twice it
    // reaches x = 1. setDensity alone keeps the old sampling in the cached bounds.
    struct Case
    {
        const char* name;
        // Setters are given values that describe the same shape, so a refresh must not depend on
        // the value having changed. The direction (1, 0, 0) with a range of π has its middle at
        // π/2 and gives 0 to π again.
        std::function<void(SphereSegment&)> change; // leaves the geometry as it is
        bool refreshes;
    };
    const Case cases[] = {
        {"density alone", [](SphereSegment&) {}, false},
        {"centre", [](SphereSegment& s) { s.setCentre(s.getCentre()); }, true},
        {"radius", [](SphereSegment& s) { s.setRadius(s.getRadius()); }, true},
        {"area", [](SphereSegment& s) { s.setArea(0.0f, 3.1415927f, 0.0f, 0.0f); }, true},
        {"area by direction", [](SphereSegment& s) { s.setArea(vrn::Vec3f(1, 0, 0), 3.1415927f, 0.0f); },
         true},
        {"draw mask", [](SphereSegment& s) { s.setDrawMask(s.getDrawMask()); }, true},
        {"colour", [](SphereSegment& s) { s.setAllColors(vrn::Vec4f(1, 1, 1, 0.5f)); }, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        vrn::ref_ptr<SphereSegment> half =
            new SphereSegment(vrn::Vec3f(0, 0, 0), 1.0f, 0.0f, 3.1415927f, 0.0f, 0.0f, 1);
        // Reading the boxes here also fills the caches with the one-step sampling. Otherwise the
        // first read might come after setDensity, and the cases that expect the old box would
        // fail.
        EXPECT_NEAR(half->getBoundingBox().xMax(), 0.0f, 1e-5f);
        EXPECT_NEAR(half->getDrawable(0)->getBoundingBox().xMax(), 0.0f, 1e-5f);
        half->setDensity(2);
        c.change(*half);
        const float expected = c.refreshes ? 1.0f : 0.0f;
        EXPECT_NEAR(half->getDrawable(0)->getBoundingBox().xMax(), expected, 1e-5f);
        // The segment keeps a box of its own over its parts, so a refresh has to reach that one as
        // well as the part's.
        EXPECT_NEAR(half->getBoundingBox().xMax(), expected, 1e-5f);
    }

    // A moved centre moves every part.
    seg->setCentre(vrn::Vec3f(10, 0, 0));
    // The minimum is the moved centre itself, which the sides and spokes contribute; the surface
    // alone would start higher.
    expectBox(seg->getBoundingBox(), vrn::Vec3f(10, 0, 0), vrn::Vec3f(10, yHigh, zHigh));
}

TEST(SphereSegment, SettersRebuildTheDisplayListsOfTheirParts)
{
    struct Case
    {
        const char* name;
        std::function<void(SphereSegment&)> change;
        // How many drawables must compile their list again. Density reaches all ten, although it
        // leaves the cached bounds alone; a colour reaches only the parts drawn in it.
        unsigned int rebuilt;
    };
    const Case cases[] = {
        {"nothing", [](SphereSegment&) {}, 0},
        {"density", [](SphereSegment& s) { s.setDensity(3); }, 10},
        {"centre", [](SphereSegment& s) { s.setCentre(vrn::Vec3f(1, 0, 0)); }, 10},
        {"draw mask", [](SphereSegment& s) { s.setDrawMask(SphereSegment::SURFACE); }, 10},
        {"surface colour", [](SphereSegment& s) { s.setSurfaceColor(vrn::Vec4f(1, 0, 0, 1)); }, 1},
        {"edge line colour", [](SphereSegment& s) { s.setEdgeLineColor(vrn::Vec4f(1, 0, 0, 0.5f)); }, 1},
        {"side colour", [](SphereSegment& s) { s.setSideColor(vrn::Vec4f(1, 0, 0, 1)); }, 4},
        {"spoke colour", [](SphereSegment& s) { s.setSpokeColor(vrn::Vec4f(1, 0, 0, 1)); }, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        vrn::ref_ptr<SphereSegment> seg = new SphereSegment;
        vrnTest::GLRecorder rec;
        vrn::ref_ptr<vrn::State> state = new vrn::State;
        // Display lists belong to a GL context, so both rounds of drawing go through the same
        // State.
        vrn::RenderInfo renderInfo(state.get());
        for (unsigned int i = 0; i < seg->getNumDrawables(); ++i)
        {
            seg->getDrawable(i)->setUseDisplayList(true);
            seg->getDrawable(i)->draw(renderInfo);
        }
        // The first round compiles one list per part. Clearing the recorder afterwards leaves only
        // the lists rebuilt by the change to be counted.
        ASSERT_EQ(rec.count("NewList"), 10u);
        rec.clear();
        c.change(*seg);
        for (unsigned int i = 0; i < seg->getNumDrawables(); ++i)
            seg->getDrawable(i)->draw(renderInfo);
        EXPECT_EQ(rec.count("NewList"), c.rebuilt);
        // Each part is still drawn through its list, rebuilt or not. That includes parts the mask
        // has just switched off.
        EXPECT_EQ(rec.count("CallList"), 10u);
    }
}

TEST(SphereSegment, TransparentColoursBlendAndCullTheirOwnPartsOnly)
{
    struct Case
    {
        const char* name;
        // Pointers to members let one test body run over the four setter and getter pairs.
        void (SphereSegment::*set)(const vrn::Vec4f&);
        const vrn::Vec4f& (SphereSegment::*get)() const;
        const char* part;
    };
    const Case cases[] = {
        {"surface", &SphereSegment::setSurfaceColor, &SphereSegment::getSurfaceColor, "Surface"},
        {"spoke", &SphereSegment::setSpokeColor, &SphereSegment::getSpokeColor, "Spoke"},
        {"edge line", &SphereSegment::setEdgeLineColor, &SphereSegment::getEdgeLineColor, "EdgeLine"},
        {"side", &SphereSegment::setSideColor, &SphereSegment::getSideColor, "Side"},
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A NaN alpha has to count as transparent. A plain test for alpha < 1 is false for NaN and
        // would put the part on the opaque side.
        for (float alpha : {0.5f, nan})
        {
            // A fresh segment for each alpha, because blending and culling stay on once set and
            // would hide a setter that failed to switch them on.
            vrn::ref_ptr<SphereSegment> seg = new SphereSegment;
            (seg.get()->*c.set)(vrn::Vec4f(0.1f, 0.2f, 0.3f, alpha));
            EXPECT_EQ((seg.get()->*c.get)().r(), 0.1f);
            for (unsigned int i = 0; i < 10; ++i)
            {
                SCOPED_TRACE(i);
                const vrn::Drawable* d = seg->getDrawable(i);
                const vrn::StateSet* ss = d->getStateSet();
                if (d->className() != std::string(c.part))
                {
                    // Edge lines and spokes own a state set from the start for their lighting
                    // mode, so having one proves nothing; the bin and the blend mode must be
                    // untouched.
                    if (ss)
                    {
                        EXPECT_EQ(ss->getRenderingHint(), vrn::StateSet::DEFAULT_BIN);
                        EXPECT_EQ(ss->getMode(GL_BLEND), vrn::StateAttribute::INHERIT);
                    }
                    continue;
                }
                ASSERT_NE(ss, nullptr);
                EXPECT_EQ(ss->getRenderingHint(), vrn::StateSet::TRANSPARENT_BIN);
                EXPECT_EQ(ss->getMode(GL_BLEND), vrn::StateAttribute::ON);
                EXPECT_EQ(ss->getMode(GL_CULL_FACE), vrn::StateAttribute::ON);
                const vrn::CullFace* cf =
                    dynamic_cast<const vrn::CullFace*>(ss->getAttribute(vrn::StateAttribute::CULLFACE));
                ASSERT_NE(cf, nullptr);
                // Faces are drawn once for each side with opposite winding. Culling the back ones
                // leaves a single layer to blend, where otherwise both would be blended on top of
                // each other.
                EXPECT_EQ(cf->getMode(), vrn::CullFace::BACK);
            }

            // Opaque again: back to the opaque bin, blending and culling stay.
            (seg.get()->*c.set)(vrn::Vec4f(0.1f, 0.2f, 0.3f, 1.0f));
            for (unsigned int i = 0; i < 10; ++i)
            {
                const vrn::Drawable* d = seg->getDrawable(i);
                if (d->className() != std::string(c.part)) continue;
                EXPECT_EQ(d->getStateSet()->getRenderingHint(), vrn::StateSet::OPAQUE_BIN);
                EXPECT_EQ(d->getStateSet()->getMode(GL_BLEND), vrn::StateAttribute::ON);
                EXPECT_EQ(d->getStateSet()->getMode(GL_CULL_FACE), vrn::StateAttribute::ON);
            }
        }
    }

    // An opaque colour on a part without a state set gives it none.
    vrn::ref_ptr<SphereSegment> seg = new SphereSegment;
    seg->setAllColors(vrn::Vec4f(1, 1, 1, 1));
    EXPECT_EQ(seg->getDrawable(0)->getStateSet(), nullptr);
    // An edge line already has a state set for lighting, so here the opaque colour does write the
    // bin.
    EXPECT_EQ(seg->getDrawable(1)->getStateSet()->getRenderingHint(), vrn::StateSet::OPAQUE_BIN);
    for (const vrn::Vec4f& c :
         {seg->getSurfaceColor(), seg->getSpokeColor(), seg->getEdgeLineColor(), seg->getSideColor()})
        EXPECT_EQ(c, vrn::Vec4f(1, 1, 1, 1));
}

TEST(SphereSegment, PartsMadeOutsideASegmentWarnAndStayEmpty)
{
    vrn::ref_ptr<SphereSegment> seg = new SphereSegment;
    const struct
    {
        // One index for each kind of part is enough, since the four sides share a class and so do
        // the four spokes.
        unsigned int index;
        const char* name;
        bool unlit;
    } parts[] = {{0, "Surface", false}, {1, "EdgeLine", true}, {2, "Side", false}, {6, "Spoke", true}};
    for (const auto& part : parts)
    {
        SCOPED_TRACE(part.name);
        const std::string prefix =
            std::string("Warning: unexpected call to vrnSim::SphereSegment::") + part.name;
        // The capture has to be in place before the two clones, because the warnings come from
        // their constructors.
        vrnTest::NotifyCapture capture(vrn::WARN);
        vrn::ref_ptr<vrn::Drawable> fresh =
            dynamic_cast<vrn::Drawable*>(seg->getDrawable(part.index)->cloneType());
        ASSERT_TRUE(fresh.valid());
        vrn::ref_ptr<vrn::Drawable> copy =
            dynamic_cast<vrn::Drawable*>(seg->getDrawable(part.index)->clone(vrn::CopyOp::DEEP_COPY_ALL));
        ASSERT_TRUE(copy.valid());
        const auto messages = capture.messages();
        // Exactly one message per construction, in that order; the checks below index into the
        // list.
        ASSERT_EQ(messages.size(), 2u) << capture.text();
        EXPECT_EQ(messages[0].first, vrn::WARN);
        // rfind with position 0 looks only at the start of the text, so this is a test for a
        // prefix and the rest of the message is left free.
        EXPECT_EQ(messages[0].second.rfind(prefix + "() default constructor", 0), 0u) << messages[0].second;
        EXPECT_EQ(messages[1].second.rfind(prefix + "() copy constructor", 0), 0u) << messages[1].second;

        EXPECT_STREQ(fresh->className(), part.name);
        EXPECT_TRUE(seg->getDrawable(part.index)->isSameKindAs(copy.get()));
        for (vrn::Drawable* d : {fresh.get(), copy.get()})
        {
            // Without a segment there is no geometry to take, so the part must cope by drawing
            // nothing and reporting an invalid box.
            EXPECT_TRUE(draw(*d).empty());
            EXPECT_FALSE(d->getBoundingBox().valid());
        }
        if (part.unlit)
        {
            ASSERT_NE(fresh->getStateSet(), nullptr);
            EXPECT_EQ(fresh->getStateSet()->getMode(GL_LIGHTING), vrn::StateAttribute::OFF);
        }
    }
}

TEST(SphereSegment, CopiesDrawTheirOwnFieldsAfterTheSourceIsGone)
{
    for (unsigned int flags : {unsigned(vrn::CopyOp::SHALLOW_COPY), unsigned(vrn::CopyOp::DEEP_COPY_ALL)})
    {
        SCOPED_TRACE(flags);
        vrnTest::NotifyCapture quiet(vrn::WARN); // deep copies clone the parts, which warn
        vrn::ref_ptr<SphereSegment> source =
            new SphereSegment(vrn::Vec3f(1, 0, 0), 2.0f, 0.0f, 1.0f, 0.0f, 0.5f, 5);
        source->setDrawMask(SphereSegment::SPOKES);
        source->setAllColors(vrn::Vec4f(1, 0, 0, 1));
        vrn::ref_ptr<vrn::Geometry> extra = new vrn::Geometry;
        source->addDrawable(extra.get());

        vrn::ref_ptr<SphereSegment> copy = dynamic_cast<SphereSegment*>(source->clone(vrn::CopyOp(flags)));
        ASSERT_TRUE(copy.valid());
        // Dropped before anything is read, so a copy whose parts still looked to the source for
        // their data would show up below.
        source = nullptr;

        EXPECT_EQ(copy->getCentre(), vrn::Vec3f(1, 0, 0));
        EXPECT_EQ(copy->getRadius(), 2.0f);
        EXPECT_EQ(copy->getDensity(), 5);
        EXPECT_EQ(copy->getDrawMask(), SphereSegment::SPOKES);
        // The colours are not carried over: the source was set to red, and the copy starts with
        // the zero default.
        EXPECT_EQ(copy->getSpokeColor(), vrn::Vec4f(0, 0, 0, 0));

        // Its own ten parts first, then what the caller had added.
        ASSERT_EQ(copy->getNumDrawables(), 11u);
        std::vector<std::string> names = classNames(*copy);
        names.pop_back();
        EXPECT_EQ(names, kPartOrder);
        EXPECT_STREQ(copy->getDrawable(10)->className(), "Geometry");
        if (flags == vrn::CopyOp::SHALLOW_COPY)
        {
            // A shallow copy shares the caller's drawable itself. The ten parts cannot be shared
            // in this way, since they draw the fields of their own segment.
            EXPECT_EQ(copy->getDrawable(10), extra.get());
        }

        copy->setRadius(3.0f);
        // The last spoke, at maximum azimuth and elevation. Its outer end must follow the copy's
        // new radius: x is 1 + 3 · cos(0.5) · sin(1), about 3.215, while the old radius of 2 would
        // give about 2.477.
        std::vector<Call> calls = draw(*copy->getDrawable(9));
        ASSERT_EQ(calls.size(), 5u);
        EXPECT_NEAR(calls[3].values[0], 1.0f + 3.0f * std::cos(0.5f) * std::sin(1.0f), 1e-5f);
    }
}

TEST(SphereSegment, PartsOutlivingTheirSegmentDrawNothing)
{
    vrn::ref_ptr<SphereSegment> seg = new SphereSegment;
    vrn::ref_ptr<vrn::Drawable> spoke = seg->getDrawable(6);
    vrn::ref_ptr<vrn::Drawable> surface = seg->getDrawable(0);
    seg->removeDrawable(surface.get()); // moved out of the list first: still the segment's part
    // Shows that the spoke does draw while the segment lives, so the empty result below comes from
    // the segment's end and not from the setup.
    ASSERT_FALSE(draw(*spoke).empty());
    seg = nullptr;
    for (vrn::Drawable* d : {spoke.get(), surface.get()})
    {
        EXPECT_TRUE(draw(*d).empty());
        // Forces the box to be worked out again; a box cached while the segment was alive could
        // otherwise still be returned as valid.
        d->dirtyBound();
        EXPECT_FALSE(d->getBoundingBox().valid());
    }
}

TEST(SphereSegment, DensityBelowOneLeavesOnlyTheSpokes)
{
    for (int density : {0, -3})
    {
        SCOPED_TRACE(density);
        vrn::ref_ptr<SphereSegment> seg =
            new SphereSegment(vrn::Vec3f(0, 0, 0), 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, density);
        // The surface, the edge lines and the sides are all sampled in steps, so without at least
        // one step they have neither calls nor bounds.
        for (unsigned int i = 0; i < 6; ++i)
        {
            EXPECT_TRUE(draw(*seg->getDrawable(i)).empty()) << i;
            EXPECT_FALSE(seg->getDrawable(i)->getBoundingBox().valid()) << i;
        }
        // Spokes need only the four corner directions and no steps, so each still makes its five
        // calls.
        for (unsigned int i = 6; i < 10; ++i)
            EXPECT_EQ(draw(*seg->getDrawable(i)).size(), 5u) << i;
        // Only the spokes' ends and the centre are left to span the box: x is largest at (az 1, el
        // 0), y at (az 0, el 0), and z at elevation 1.
        expectBox(seg->getBoundingBox(), vrn::Vec3f(0, 0, 0),
                  vrn::Vec3f(std::sin(1.0f), 1.0f, std::sin(1.0f)));
    }
}
