/*
 * Checks the plane equation and the convex volumes built from planes. Points, boxes and spheres
 * are classified against single planes first, then against whole polytopes, where a shape counts
 * as contained when it is at least partly inside. The transform tests carry planes through
 * matrices and compare them with transformed points, using the row-vector order in which the left
 * matrix of a product acts first. Masks hold state between calls: a containment test leaves a
 * result mask, which a push then makes current for the tests that follow.
 */
#include <vrn/Plane.h>
#include <vrn/Polytope.h>

#include <gtest/gtest.h>

#include <vector>

using vrn::BoundingBox;
using vrn::BoundingBoxd;
using vrn::BoundingSphere;
using vrn::BoundingSphered;
using vrn::Matrixd;
using vrn::Plane;
using vrn::Polytope;
using vrn::Vec3d;
using vrn::Vec3f;

TEST(Plane, ConstructionAndSignedDistance)
{
    // Counter-clockwise seen from +z: the normal points up.
    Plane p(Vec3d(0, 0, 2), Vec3d(1, 0, 2), Vec3d(0, 1, 2));
    EXPECT_NEAR((p.getNormal() - Vec3d(0, 0, 1)).length(), 0.0, 1e-12);
    // The plane is z - 2 = 0, so a point at z = 5 gives 5 - 2 = 3 and one at z = -1 gives -3.
    EXPECT_DOUBLE_EQ(p.distance(Vec3d(5, 5, 5)), 3.0);
    EXPECT_DOUBLE_EQ(p.distance(Vec3d(0, 0, -1)), -3.0);
    EXPECT_FLOAT_EQ(p.distance(Vec3f(0, 0, 2)), 0.0f);

    // With a normal and a point, the fourth coefficient is minus their dot product: -(0*0 + 0*0 +
    // 1*2) = -2. The three forms below therefore describe the same plane.
    EXPECT_EQ(Plane(Vec3d(0, 0, 1), Vec3d(0, 0, 2)), p);
    EXPECT_EQ(Plane(Vec3d(0, 0, 1), -2.0), p);
    EXPECT_EQ(Plane(vrn::Vec4d(0, 0, 1, -2)), p);
    // The offset is left out here: the result is 3, where distance() would give 3 - 2 = 1.
    EXPECT_DOUBLE_EQ(p.dotProductNormal(Vec3d(1, 2, 3)), 3.0);

    Plane flipped = p;
    flipped.flip();
    EXPECT_DOUBLE_EQ(flipped.distance(Vec3d(5, 5, 5)), -3.0);
    EXPECT_EQ(flipped.asVec4(), vrn::Vec4d(0, 0, -1, 2));

    Plane scaled(0, 3, 4, 10);
    // The normal (0, 3, 4) has length 5, and the offset has to be divided along with it to keep
    // the plane in place: 3/5 = 0.6 and 10/5 = 2.
    scaled.makeUnitLength();
    EXPECT_DOUBLE_EQ(scaled[1], 0.6);
    EXPECT_DOUBLE_EQ(scaled[3], 2.0);

    EXPECT_FALSE(Plane().valid());
    EXPECT_FALSE(Plane(Vec3d(1, 1, 1), Vec3d(2, 2, 2), Vec3d(3, 3, 3)).valid()); // collinear points
    EXPECT_TRUE(p.valid());
}

TEST(Plane, ClassifiesPointListsBoxesAndSpheres)
{
    const Plane p(0, 0, 1, 0); // above means z > 0
    struct Case
    {
        const char* name;
        std::vector<Vec3d> points;
        int expected;
    };
    // The answer is 1 for above, -1 for below and 0 for crossing. Points lying on the plane do not
    // count as above, so a list with no point strictly on either side, the empty one included,
    // yields -1.
    const std::vector<Case> cases = {
        {"all above", {Vec3d(0, 0, 1), Vec3d(5, 5, 2)}, 1},
        {"all below", {Vec3d(0, 0, -1), Vec3d(5, 5, -2)}, -1},
        {"straddling", {Vec3d(0, 0, 1), Vec3d(0, 0, -1)}, 0},
        {"above and on", {Vec3d(0, 0, 1), Vec3d(3, 0, 0)}, 1},
        {"below and on", {Vec3d(0, 0, -1), Vec3d(3, 0, 0)}, -1},
        {"all on", {Vec3d(0, 0, 0), Vec3d(1, 0, 0)}, -1},
        {"empty", {}, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(p.intersect(c.points), c.expected);
        std::vector<Vec3f> floats(c.points.begin(), c.points.end());
        EXPECT_EQ(p.intersect(floats), c.expected);
    }

    // Tilted so each box test relies on the right corner, not on one axis.
    Plane tilted(1, -1, 1, 0);
    // The sphere test weighs a distance against a radius, which needs a normal of unit length. In
    // the last row below, the centre's distance is 1/sqrt(3), about 0.577, just under the radius
    // 0.6, so the sphere crosses.
    tilted.makeUnitLength();
    struct Volume
    {
        BoundingBox box;
        BoundingSphere sphere;
        int expected;
    };
    const std::vector<Volume> volumes = {
        {BoundingBox(1, -3, 1, 2, -2, 2), BoundingSphere(Vec3f(5, -5, 5), 1), 1},
        {BoundingBox(-2, 2, -2, -1, 3, -1), BoundingSphere(Vec3f(-5, 5, -5), 1), -1},
        {BoundingBox(-1, -1, -1, 1, 1, 1), BoundingSphere(Vec3f(0.5f, 0, 0), 1), 0},
        // The box's nearest corner (0,1,0) lies just below even though its centre is above.
        {BoundingBox(0, -1, 0, 2, 1, 2), BoundingSphere(Vec3f(1, 0, 0), 0.6f), 0},
    };
    for (size_t i = 0; i < volumes.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(tilted.intersect(volumes[i].box), volumes[i].expected);
        EXPECT_EQ(tilted.intersect(BoundingBoxd(volumes[i].box)), volumes[i].expected);
        EXPECT_EQ(tilted.intersect(volumes[i].sphere), volumes[i].expected);
        EXPECT_EQ(tilted.intersect(BoundingSphered(volumes[i].sphere)), volumes[i].expected);
        Plane copy = tilted;
        copy.flip(); // corner choice must follow the flip
        // Flipping swaps above and below, so 1 and -1 trade places while a crossing box stays at
        // 0.
        EXPECT_EQ(copy.intersect(volumes[i].box), -volumes[i].expected);
    }
}

TEST(Plane, TransformKeepsThePlaneThroughTransformedPoints)
{
    const Vec3d p1(1, 0, 0), p2(0, 2, 0), p3(0, 0, 3);
    // The three points give a normal along (6, 3, 2), of length 7, so this point lies (30 + 15 +
    // 10 - 6) / 7 = 7 above the plane.
    const Vec3d above(5, 5, 5);
    // The last matrix adds a perspective divide. The test points lie in front of its eye, so w is
    // positive and the divide does not swap the plane's sides.
    const std::vector<Matrixd> matrices = {
        Matrixd::translate(1, 2, 3),
        Matrixd::rotate(0.7, Vec3d(1, 2, 0)) * Matrixd::translate(-4, 0, 2),
        Matrixd::scale(2, 0.5, 3) * Matrixd::rotate(vrn::PI_2, Vec3d(0, 0, 1)),
        Matrixd::lookAt(Vec3d(3, 3, 10), Vec3d(0, 0, 0), Vec3d(0, 1, 0)) *
            Matrixd::perspective(50, 1.3, 1, 100),
    };
    for (size_t i = 0; i < matrices.size(); ++i)
    {
        SCOPED_TRACE(i);
        const Matrixd& m = matrices[i];
        Plane viaInverse(p1, p2, p3);
        // This call takes the inverse of the matrix being applied, whereas transform() below takes
        // the matrix itself. Both must give a unit-length plane through the moved points.
        viaInverse.transformProvidingInverse(Matrixd::inverse(m));
        Plane direct(p1, p2, p3);
        direct.transform(m);
        for (const Plane& pl : {viaInverse, direct})
        {
            EXPECT_NEAR(pl.distance(p1 * m), 0.0, 1e-9);
            EXPECT_NEAR(pl.distance(p2 * m), 0.0, 1e-9);
            EXPECT_NEAR(pl.distance(p3 * m), 0.0, 1e-9);
            EXPECT_GT(pl.distance(above * m), 0.0); // sides are kept
            EXPECT_NEAR(pl.getNormal().length(), 1.0, 1e-12);
        }
    }

    Plane untouched(0, 0, 1, -1);
    untouched.transform(Matrixd::scale(0, 1, 1)); // singular: nothing sensible to map to
    EXPECT_EQ(untouched, Plane(0, 0, 1, -1));
}

TEST(Polytope, UnitFrustumClassification)
{
    Polytope cube;
    cube.setToUnitFrustum();
    ASSERT_EQ(cube.getPlaneList().size(), 6u);
    struct Case
    {
        const char* name;
        BoundingSphere sphere;
        bool contains, containsAll;
    };
    // contains() accepts a shape that is partly inside, while containsAllOf() wants it wholly
    // inside. The corner sphere has its centre 0.2 outside three faces but a radius of 0.5, so it
    // still reaches in. An invalid sphere fails both.
    const std::vector<Case> cases = {
        {"inside", BoundingSphere(Vec3f(0, 0, 0), 0.5f), true, true},
        {"straddling a face", BoundingSphere(Vec3f(1, 0, 0), 0.5f), true, false},
        {"straddling a corner", BoundingSphere(Vec3f(1.2f, 1.2f, 1.2f), 0.5f), true, false},
        {"outside", BoundingSphere(Vec3f(0, 0, 2), 0.5f), false, false},
        {"enclosing", BoundingSphere(Vec3f(0, 0, 0), 10), true, false},
        {"invalid", BoundingSphere(), false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cube.contains(c.sphere), c.contains);
        EXPECT_EQ(cube.containsAllOf(c.sphere), c.containsAll);
        BoundingBox box;
        box.expandBy(c.sphere);
        EXPECT_EQ(cube.contains(box), c.contains);
        EXPECT_EQ(cube.containsAllOf(box), c.containsAll);
    }
    // A point exactly on a face counts as inside.
    EXPECT_TRUE(cube.contains(Vec3f(1, -1, 0)));
    EXPECT_FALSE(cube.contains(Vec3d(1.001, 0, 0)));
    // One point beyond x = 1 does not rule out a list whose other point is inside, but two points
    // beyond that same plane do.
    EXPECT_TRUE(cube.contains(std::vector<Vec3f>{Vec3f(5, 0, 0), Vec3f(0, 0, 0)}));
    EXPECT_FALSE(cube.contains(std::vector<Vec3f>{Vec3f(5, 0, 0), Vec3f(5, 1, 0)}));
    EXPECT_FALSE(cube.containsAllOf(std::vector<Vec3f>{Vec3f(5, 0, 0), Vec3f(0, 0, 0)}));

    Polytope open;
    // Turning both flags off leaves out the near and far planes, so a sphere at z = 100 is still
    // within the four sides.
    open.setToUnitFrustum(false, false);
    EXPECT_EQ(open.getPlaneList().size(), 4u);
    EXPECT_TRUE(open.contains(BoundingSphere(Vec3f(0, 0, 100), 1)));

    Polytope none;
    EXPECT_TRUE(none.empty());
    // With no planes there is nothing to reject a shape.
    EXPECT_TRUE(none.contains(BoundingSphere(Vec3f(1e6f, 0, 0), 1)));

    cube.flip();
    // After the flip the origin is at distance -1 from each face, further than the radius 0.5, so
    // the sphere is rejected.
    EXPECT_FALSE(cube.contains(BoundingSphere(Vec3f(0, 0, 0), 0.5f)));
}

TEST(Polytope, MasksSkipPlanesAParentWasInside)
{
    Polytope p;
    p.setToBoundingBox(BoundingBox(0, 0, 0, 10, 10, 10));
    // One bit per plane, lowest bit first: six planes give binary 111111, or 0x3f.
    EXPECT_EQ(p.getCurrentMask(), 0x3fu);

    // Inside every plane except xMax (plane 1).
    ASSERT_TRUE(p.contains(BoundingSphere(Vec3f(9.5f, 5, 5), 1)));
    // The sphere spans x from 8.5 to 10.5 and so crosses x = 10. Bits of planes it lies wholly
    // inside are cleared, leaving bit 1, the one plane that anything within the sphere must still
    // be tested against.
    EXPECT_EQ(p.getResultMask(), 0x2u);
    // Pushing makes the last result mask current, so it must follow the parent's contains() before
    // another test replaces that result. Each push is matched by a pop when leaving the parent.
    p.pushCurrentMask();
    EXPECT_EQ(p.getCurrentMask(), 0x2u);
    // With only xMax active, a point below zMin no longer counts against it.
    EXPECT_TRUE(p.contains(Vec3f(5, 5, -100)));
    EXPECT_FALSE(p.contains(BoundingSphere(Vec3f(20, 5, 5), 1)));
    p.popCurrentMask();
    EXPECT_EQ(p.getCurrentMask(), 0x3fu);
    EXPECT_FALSE(p.contains(Vec3f(5, 5, -100)));

    // Unbalanced pops leave the base mask in place.
    p.popCurrentMask();
    p.popCurrentMask();
    EXPECT_EQ(p.getCurrentMask(), 0x3fu);

    // A wholly masked polytope contains everything.
    p.setResultMask(0);
    p.pushCurrentMask();
    EXPECT_TRUE(p.contains(BoundingBox(100, 100, 100, 101, 101, 101)));
    // This drops the pushed masks and starts again with one entry that has the planes active.
    p.setupMask();
    EXPECT_EQ(p.getMaskStack().size(), 1u);
    EXPECT_FALSE(p.contains(BoundingBox(100, 100, 100, 101, 101, 101)));

    // Planes past the mask width are always tested.
    Polytope many;
    for (int i = 0; i < 40; ++i)
        many.add(Plane(0, 0, 1, 10.0 + i));
    many.add(Plane(1, 0, 0, 0)); // x >= 0, the 41st plane
    EXPECT_EQ(many.getCurrentMask(), ~0u);
    // The first 40 planes accept this sphere, as its distances to them run from 10 to 49.
    // Rejection has to come from the plane at index 40, which has no bit in a 32-bit mask.
    EXPECT_FALSE(many.contains(BoundingSphere(Vec3f(-5, 0, 0), 1)));
    EXPECT_TRUE(many.contains(BoundingSphere(Vec3f(5, 0, 0), 1)));
}

TEST(Polytope, TransformedFrustumBoundsTheEyeSpaceView)
{
    const Matrixd projection = Matrixd::perspective(60.0, 1.0, 1.0, 100.0);
    Polytope view;
    view.setToUnitFrustum();
    // The planes go from clip space to eye space, which is the inverse of the projection. The
    // inverse of that step is the projection itself, so it is passed as it stands and nothing is
    // inverted.
    view.transformProvidingInverse(projection);

    struct Case
    {
        const char* name;
        Vec3d point;
        bool inside;
    };
    // The half angle is 30 degrees, so at 10 units ahead the right side lies at 10 * tan(30°),
    // about 5.77. The view looks down -z, with near at -1 and far at -100.
    const std::vector<Case> cases = {
        {"straight ahead", Vec3d(0, 0, -10), true},
        {"behind the eye", Vec3d(0, 0, 10), false},
        {"before near", Vec3d(0, 0, -0.5), false},
        {"past far", Vec3d(0, 0, -101), false},
        {"just inside the right side", Vec3d(10 * std::tan(vrn::PI / 6) - 0.01, 0, -10), true},
        {"just outside the right side", Vec3d(10 * std::tan(vrn::PI / 6) + 0.01, 0, -10), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(view.contains(c.point), c.inside);
    }

    // Into a model's local frame: planes carried by the inverse of the model-view.
    const Matrixd modelView = Matrixd::translate(0, 0, -50);
    Polytope local;
    // The model-view maps local to eye space, making it the inverse of the move wanted here. Eye z
    // is local z - 50, so 40 becomes -10 and 60 becomes +10. The source polytope is left as it was
    // and its mask is copied.
    local.setAndTransformProvidingInverse(view, modelView);
    EXPECT_TRUE(local.contains(Vec3d(0, 0, 40)));  // eye z = -10
    EXPECT_FALSE(local.contains(Vec3d(0, 0, 60))); // behind the eye
    EXPECT_EQ(local.getCurrentMask(), view.getCurrentMask());

    Polytope viaTransform = view;
    // The same move given as a forward matrix must yield the same coefficients in the same plane
    // order.
    viaTransform.transform(Matrixd::inverse(modelView));
    for (size_t i = 0; i < local.getPlaneList().size(); ++i)
        for (unsigned int k = 0; k < 4; ++k)
            EXPECT_NEAR(viaTransform.getPlaneList()[i][k], local.getPlaneList()[i][k], 1e-12);
}
