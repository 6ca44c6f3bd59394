/*
 * Checks the bounding volumes and the segment tests built on them, mostly through tables of cases
 * with hand-computed results. Boxes and spheres start out invalid, and the tests pin down that an
 * invalid volume adds nothing, contains nothing and meets nothing. Spheres grow in two ways:
 * expandBy may move the centre to stay minimal, while expandRadiusBy keeps it. Segment hits are
 * reported as fractions of the way from start to end. Touching counts as overlap throughout.
 */
#include <vrn/BoundingBox.h>
#include <vrn/BoundingSphere.h>
#include <vrn/LineSegment.h>
#include <vrn/ref_ptr.h>

#include <gtest/gtest.h>

#include <vector>

using vrn::BoundingBox;
using vrn::BoundingBoxd;
using vrn::BoundingSphere;
using vrn::BoundingSphered;
using vrn::LineSegment;
using vrn::Matrixd;
using vrn::Vec3d;
using vrn::Vec3f;

namespace
{

// The result must hold the far side of `inner` in every axis direction and toward/away from centres.
::testing::AssertionResult encloses(const BoundingSphered& outer, const BoundingSphered& inner)
{
    // An invalid sphere holds no points, so anything encloses it. Its radius of -1 must not enter
    // the sum below.
    if (!inner.valid()) return ::testing::AssertionSuccess();
    const double slack = 1e-9;
    double d = (inner.center() - outer.center()).length();
    // The farthest point of the inner sphere lies d plus its radius from the outer centre. In the
    // "disjoint" case below the result has radius 6.5, and the second input gives 4.5 + 2 = 6.5,
    // which just fits.
    if (d + inner.radius() <= outer.radius() + slack) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "sphere r=" << inner.radius() << " at distance " << d << " sticks out of r=" << outer.radius();
}

} // namespace

TEST(BoundingBox, StartsEmptyAndGrows)
{
    BoundingBox bb;
    EXPECT_FALSE(bb.valid());
    EXPECT_FALSE(bb.contains(Vec3f(0, 0, 0)));
    bb.expandBy(Vec3f(1, 2, 3));
    EXPECT_TRUE(bb.valid());
    EXPECT_EQ(bb.center(), Vec3f(1, 2, 3));
    // A box around a single point is valid with zero size; only a box that was never expanded is
    // invalid.
    EXPECT_EQ(bb.radius(), 0.0f);
    bb.expandBy(-1, 0, 5);
    // Each axis grows by itself: x reaches down to -1, y down to 0 and z up to 5, while the other
    // limits stay.
    EXPECT_EQ(bb._min, Vec3f(-1, 0, 3));
    EXPECT_EQ(bb._max, Vec3f(1, 2, 5));
    // The radius is half the diagonal, so its square is a quarter of the squared diagonal: all
    // three sides are 2 long, giving 12 / 4 = 3.
    EXPECT_FLOAT_EQ(bb.radius2(), 0.25f * (4 + 4 + 4));

    // Bit 0 picks max x, bit 1 max y, bit 2 max z.
    EXPECT_EQ(bb.corner(0), Vec3f(-1, 0, 3));
    EXPECT_EQ(bb.corner(1), Vec3f(1, 0, 3));
    EXPECT_EQ(bb.corner(2), Vec3f(-1, 2, 3));
    EXPECT_EQ(bb.corner(4), Vec3f(-1, 0, 5));
    EXPECT_EQ(bb.corner(7), Vec3f(1, 2, 5));

    BoundingBox other;
    bb.expandBy(other); // an empty box adds nothing
    EXPECT_EQ(bb._min, Vec3f(-1, 0, 3));
    // The other way round, an empty box takes over exactly the limits of the box it is given, with
    // no trace of its starting values.
    other.expandBy(bb);
    EXPECT_EQ(other, bb);

    bb.expandBy(BoundingSphere(Vec3f(0, 0, 10), 2));
    // The sphere spans -2..2 in x and y and 8..12 in z, so max x rises from 1 to 2, max y is
    // already 2 and max z becomes 12.
    EXPECT_EQ(bb._max, Vec3f(2, 2, 12));
    bb.expandBy(BoundingSphere()); // an invalid sphere adds nothing
    EXPECT_EQ(bb._max, Vec3f(2, 2, 12));

    bb.init();
    EXPECT_FALSE(bb.valid());
}

TEST(BoundingBox, OverlapAndContainment)
{
    const BoundingBox a(0, 0, 0, 2, 2, 2);
    struct Case
    {
        BoundingBox b;
        bool overlaps;
    };
    const Case cases[] = {{BoundingBox(1, 1, 1, 3, 3, 3), true},
                          {BoundingBox(2, 0, 0, 3, 1, 1), true}, // touching faces
                          {BoundingBox(2.1f, 0, 0, 3, 1, 1), false},
                          {BoundingBox(0, 0, 3, 2, 2, 4), false},
                          {BoundingBox(0.5f, 0.5f, 0.5f, 1, 1, 1), true},
                          {BoundingBox(), false}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(a.intersects(c.b), c.overlaps);
        EXPECT_EQ(c.b.intersects(a), c.overlaps);
        // The common part must be invalid exactly when the boxes are apart. Touching faces leave a
        // flat box with zero thickness, which still counts as valid.
        EXPECT_EQ(a.intersect(c.b).valid(), c.overlaps);
    }
    // Per axis, the larger minimum and the smaller maximum: y runs from max(0, -1) = 0 to min(2,
    // 1) = 1.
    EXPECT_EQ(a.intersect(BoundingBox(1, -1, 1, 3, 1, 3)), BoundingBox(1, 0, 1, 2, 1, 2));
    EXPECT_TRUE(a.contains(Vec3f(2, 0, 1)));
    EXPECT_FALSE(a.contains(Vec3f(2.01f, 0, 1)));
    // The tolerance widens the box on its sides, so 2.01 falls within 2 + 0.02.
    EXPECT_TRUE(a.contains(Vec3f(2.01f, 0, 1), 0.02f));

    BoundingBoxd wide(a);
    EXPECT_EQ(wide._max, Vec3d(2, 2, 2));
    // Emptiness has to survive the change from float to double; converted limits must not turn
    // into a real box.
    EXPECT_FALSE(BoundingBoxd(BoundingBox()).valid());
}

TEST(BoundingSphere, InitIsInvalidAndPointsGrowMinimally)
{
    BoundingSphere bs;
    EXPECT_FALSE(bs.valid());
    bs.set(Vec3f(1, 1, 1), 2);
    bs.init();
    EXPECT_FALSE(bs.valid());
    // The negative radius is what marks a sphere as invalid. Zero is a valid radius, as the single
    // point below shows.
    EXPECT_EQ(bs.radius(), -1.0f);

    BoundingSphered s;
    s.expandBy(Vec3d(0, 0, 0));
    EXPECT_TRUE(s.valid());
    EXPECT_EQ(s.radius(), 0.0);
    s.expandBy(Vec3d(4, 0, 0));
    // The first two points become the ends of a diameter: 0 and 4 on x give centre 2 and radius 2.
    EXPECT_EQ(s.center(), Vec3d(2, 0, 0));
    EXPECT_EQ(s.radius(), 2.0);
    s.expandBy(Vec3d(3, 0, 0)); // inside: unchanged
    EXPECT_EQ(s.radius(), 2.0);
    s.expandBy(Vec3d(2, 0, 6)); // old far side (2,0,-2) and the new point span the diameter
    // From z = -2 to z = 6 is 8, hence radius 4 and centre z = 2. The square root in the distance
    // makes exact comparison unsuitable here.
    EXPECT_NEAR(s.radius(), 4.0, 1e-12);
    EXPECT_NEAR((s.center() - Vec3d(2, 0, 2)).length(), 0.0, 1e-12);

    BoundingSphered r(Vec3d(0, 0, 0), 1);
    r.expandRadiusBy(Vec3d(0, 3, 0));
    // Only the radius may change, so the sphere also grows on the side away from the point and now
    // contains (0, -3, 0).
    EXPECT_EQ(r.center(), Vec3d(0, 0, 0));
    EXPECT_EQ(r.radius(), 3.0);
    EXPECT_TRUE(r.contains(Vec3d(0, -3, 0)));
    EXPECT_FALSE(r.contains(Vec3d(0, -3.01, 0)));
}

TEST(BoundingSphere, SphereExpansionIsSmallestEnclosing)
{
    struct Case
    {
        const char* name;
        BoundingSphered a, b;
        Vec3d center;
        double radius;
    };
    // When neither sphere holds the other, the result spans both far sides. "disjoint" reaches
    // from x = -1 to x = 12, a diameter of 13, so the radius is 6.5 and the centre 5.5. When one
    // holds the other, the larger comes back unchanged, whichever side it is on.
    const std::vector<Case> cases = {
        {"disjoint", {Vec3d(0, 0, 0), 1}, {Vec3d(10, 0, 0), 2}, Vec3d(5.5, 0, 0), 6.5},
        {"overlapping", {Vec3d(0, 0, 0), 2}, {Vec3d(0, 2, 0), 1}, Vec3d(0, 0.5, 0), 2.5},
        {"other inside", {Vec3d(0, 0, 0), 5}, {Vec3d(1, 1, 1), 1}, Vec3d(0, 0, 0), 5},
        {"this inside other", {Vec3d(1, 1, 1), 1}, {Vec3d(0, 0, 0), 5}, Vec3d(0, 0, 0), 5},
        {"concentric", {Vec3d(3, 3, 3), 1}, {Vec3d(3, 3, 3), 2}, Vec3d(3, 3, 3), 2},
        {"internally tangent", {Vec3d(0, 0, 0), 2}, {Vec3d(1, 0, 0), 1}, Vec3d(0, 0, 0), 2},
        {"other invalid", {Vec3d(1, 2, 3), 1}, BoundingSphered(), Vec3d(1, 2, 3), 1},
        {"this invalid", BoundingSphered(), {Vec3d(1, 2, 3), 1}, Vec3d(1, 2, 3), 1},
        {"zero radius points", {Vec3d(0, 0, 0), 0}, {Vec3d(0, 0, 2), 0}, Vec3d(0, 0, 1), 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        BoundingSphered s = c.a;
        s.expandBy(c.b);
        EXPECT_NEAR((s.center() - c.center).length(), 0.0, 1e-12);
        EXPECT_NEAR(s.radius(), c.radius, 1e-12);
        EXPECT_TRUE(encloses(s, c.a));
        EXPECT_TRUE(encloses(s, c.b));

        BoundingSphered r = c.a;
        r.expandRadiusBy(c.b);
        EXPECT_TRUE(encloses(r, c.a));
        EXPECT_TRUE(encloses(r, c.b));
        // An invalid sphere has no centre to keep, so the fixed-centre rule is checked only for a
        // valid start.
        if (c.a.valid())
        {
            EXPECT_EQ(r.center(), c.a.center());
        }
    }

    BoundingSphered both;
    both.expandBy(BoundingSphered());
    EXPECT_FALSE(both.valid());
}

TEST(BoundingSphere, FromAndAroundBoxes)
{
    const BoundingBox box(-1, -1, -1, 1, 1, 1);
    BoundingSphere fromBox(box);
    EXPECT_EQ(fromBox.center(), Vec3f(0, 0, 0));
    EXPECT_FLOAT_EQ(fromBox.radius(), std::sqrt(3.0f));
    EXPECT_FALSE(BoundingSphere(BoundingBox()).valid());

    BoundingSphere s(Vec3f(10, 0, 0), 1);
    s.expandBy(box);
    // Corners may lie exactly on the surface, where float rounding could put them just outside;
    // the slightly larger radius absorbs that.
    for (unsigned int i = 0; i < 8; ++i)
        EXPECT_TRUE(BoundingSphere(s.center(), s.radius() * 1.0001f).contains(box.corner(i)));
    // The point of the original sphere farthest from the box: growing around the box must not drop
    // what was covered before.
    EXPECT_TRUE(BoundingSphere(s.center(), s.radius() * 1.0001f).contains(Vec3f(11, 0, 0)));

    BoundingSphere r(Vec3f(10, 0, 0), 1);
    r.expandRadiusBy(box);
    EXPECT_EQ(r.center(), Vec3f(10, 0, 0));
    // The farthest corners are those at x = -1, offset by 11 in x and 1 in both y and z from the
    // fixed centre.
    EXPECT_FLOAT_EQ(r.radius(), Vec3f(11, 1, 1).length());

    // The centres are 2 apart and the radii add up to 2, so the spheres just touch, which counts
    // as meeting.
    EXPECT_TRUE(BoundingSphere(Vec3f(0, 0, 0), 1).intersects(BoundingSphere(Vec3f(2, 0, 0), 1)));
    EXPECT_FALSE(BoundingSphere(Vec3f(0, 0, 0), 1).intersects(BoundingSphere(Vec3f(2.1f, 0, 0), 1)));
    EXPECT_FALSE(BoundingSphere(Vec3f(0, 0, 0), 1).intersects(BoundingSphere()));
}

TEST(LineSegment, AgainstBoxesAndSpheres)
{
    const BoundingBox box(0, 0, 0, 1, 1, 1);
    const BoundingSphere sphere(Vec3f(0, 0, 0), 1);
    struct Case
    {
        const char* name;
        Vec3d s, e;
        bool hitsBox;
        // Where the segment enters and leaves the box, from 0 at s to 1 at e. The values are
        // ignored when hitsBox is false.
        double boxIn, boxOut;
        bool hitsSphere;
    };
    // "through both" is 3 long in x and crosses x = 0 after 1 and x = 1 after 2, hence 1/3 and
    // 2/3. An end inside the box clamps to 0 or 1: "starts inside" leaves at z = 1 after 0.5 of
    // 2.5, which is 0.2. "grazes box edge" passes the sphere's centre at a distance of √2, beyond
    // its radius of 1.
    const std::vector<Case> cases = {
        {"through both", Vec3d(-1, 0.5, 0.5), Vec3d(2, 0.5, 0.5), true, 1.0 / 3, 2.0 / 3, true},
        {"starts inside", Vec3d(0.5, 0.5, 0.5), Vec3d(0.5, 0.5, 3), true, 0.0, 0.2, true},
        {"wholly inside", Vec3d(0.2, 0.2, 0.2), Vec3d(0.3, 0.3, 0.3), true, 0.0, 1.0, true},
        {"stops short", Vec3d(-3, 0.5, 0.5), Vec3d(-2, 0.5, 0.5), false, 0, 0, false},
        {"passes beside", Vec3d(-1, 2, 0.5), Vec3d(2, 2, 0.5), false, 0, 0, false},
        {"parallel outside slab", Vec3d(-1, 1.5, 0.5), Vec3d(2, 1.5, 0.5), false, 0, 0, false},
        {"grazes box edge", Vec3d(-1, 1, 1), Vec3d(2, 1, 1), true, 1.0 / 3, 2.0 / 3, false},
        {"point inside", Vec3d(0.5, 0.5, 0.5), Vec3d(0.5, 0.5, 0.5), true, 0.0, 1.0, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        vrn::ref_ptr<LineSegment> seg = new LineSegment(c.s, c.e);
        double r1 = -1, r2 = -1;
        EXPECT_EQ(seg->intersect(box, r1, r2), c.hitsBox);
        EXPECT_EQ(seg->intersect(box), c.hitsBox);
        EXPECT_EQ(seg->intersect(BoundingBoxd(box)), c.hitsBox);
        // A segment of zero length still hits the box around it, but its ratios are left
        // unchecked.
        if (c.hitsBox && c.s != c.e)
        {
            EXPECT_NEAR(r1, c.boxIn, 1e-12);
            EXPECT_NEAR(r2, c.boxOut, 1e-12);
        }
        EXPECT_EQ(seg->intersect(sphere), c.hitsSphere);
    }

    vrn::ref_ptr<LineSegment> seg = new LineSegment(Vec3d(-2, 0, 0), Vec3d(2, 0, 0));
    double r1, r2;
    ASSERT_TRUE(seg->intersect(BoundingSphered(Vec3d(0, 0, 0), 1), r1, r2));
    // The segment is 4 long and meets the sphere at x = -1 and x = 1, so after 1 and 3 units.
    EXPECT_NEAR(r1, 0.25, 1e-12);
    EXPECT_NEAR(r2, 0.75, 1e-12);
    EXPECT_FALSE(seg->intersect(BoundingSphere()));
    EXPECT_FALSE(seg->intersect(BoundingBox()));
    EXPECT_TRUE(seg->valid());
    seg->set(Vec3d(1, 1, 1), Vec3d(1, 1, 1));
    EXPECT_FALSE(seg->valid());
}

TEST(LineSegment, AgainstTriangles)
{
    const Vec3f a(0, 0, 0), b(1, 0, 0), c(0, 1, 0);
    struct Case
    {
        const char* name;
        Vec3d s, e;
        bool hit;
        double ratio;
    };
    // The ratio is where the segment crosses the plane z = 0: from -3 to 1 that is 3 of 4 units,
    // or 0.75. Edges and corners belong to the triangle, but a segment lying in its plane is no
    // hit.
    const std::vector<Case> cases = {
        {"down through the middle", Vec3d(0.25, 0.25, 1), Vec3d(0.25, 0.25, -1), true, 0.5},
        {"up through the back face", Vec3d(0.25, 0.25, -3), Vec3d(0.25, 0.25, 1), true, 0.75},
        {"on an edge", Vec3d(0.5, 0.5, 1), Vec3d(0.5, 0.5, -1), true, 0.5},
        {"at a vertex", Vec3d(0, 0, 2), Vec3d(0, 0, -2), true, 0.5},
        {"outside the hypotenuse", Vec3d(0.6, 0.6, 1), Vec3d(0.6, 0.6, -1), false, 0},
        {"stops above", Vec3d(0.25, 0.25, 2), Vec3d(0.25, 0.25, 1), false, 0},
        {"in the plane", Vec3d(-1, 0.1, 0), Vec3d(2, 0.1, 0), false, 0},
        {"zero length", Vec3d(0.25, 0.25, 0), Vec3d(0.25, 0.25, 0), false, 0},
    };
    for (const Case& tc : cases)
    {
        SCOPED_TRACE(tc.name);
        vrn::ref_ptr<LineSegment> seg = new LineSegment(tc.s, tc.e);
        // No real ratio can be -7, so finding it afterwards proves that a miss leaves the caller's
        // variable untouched.
        double ratio = -7;
        EXPECT_EQ(seg->intersect(a, b, c, ratio), tc.hit);
        if (tc.hit)
        {
            EXPECT_NEAR(ratio, tc.ratio, 1e-12);
        }
        else
        {
            EXPECT_EQ(ratio, -7);
        }
        float fratio = -7;
        EXPECT_EQ(seg->intersect(a, c, b, fratio), tc.hit); // winding does not matter
    }
    double ratio;
    vrn::ref_ptr<LineSegment> seg = new LineSegment(Vec3d(0, 0, 1), Vec3d(0, 0, -1));
    EXPECT_FALSE(
        seg->intersect(Vec3d(0, 0, 0), Vec3d(1, 1, 0), Vec3d(2, 2, 0), ratio)); // degenerate triangle
}

TEST(LineSegment, Transforms)
{
    vrn::ref_ptr<LineSegment> seg = new LineSegment(Vec3d(1, 0, 0), Vec3d(0, 1, 0));
    // Vectors are rows multiplied from the left, so the rotation acts first and the translation
    // second: (1, 0, 0) turns to (0, 1, 0) and then rises to (0, 1, 5).
    Matrixd m = Matrixd::rotate(vrn::PI_2, Vec3d(0, 0, 1)) * Matrixd::translate(0, 0, 5);
    vrn::ref_ptr<LineSegment> moved = new LineSegment;
    moved->mult(*seg, m);
    EXPECT_NEAR((moved->start() - Vec3d(0, 1, 5)).length(), 0.0, 1e-12);
    EXPECT_NEAR((moved->end() - Vec3d(-1, 0, 5)).length(), 0.0, 1e-12);
    vrn::ref_ptr<LineSegment> column = new LineSegment;
    column->mult(Matrixd::translate(0, 0, 5), *seg);
    EXPECT_EQ(column->start(), seg->start()); // a translation in row 3 does not act on columns
}
