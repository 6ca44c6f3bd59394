/*
 * Checks what a CullVisitor computes and collects while it walks a scene: pixel sizes and the
 * local viewer from its matrix stacks, culling by frustum and size, near and far planes, LOD
 * choice, state frustums and the stages given to cameras. Many tests build a scene of named
 * LoggingDrawables, run it through ViewSetup.cull and compare the names left in the render stage
 * with the expected ones. Values that hold only during the traversal are captured by cull
 * callbacks into locals of the test and checked afterwards. Nothing is drawn: the render leaves
 * and the visitor's numbers are the result.
 */
#include "CullTestScenes.h"

#include <vrnUtil/CullVisitor.h>

#include <vrn/Camera.h>
#include <vrn/Geode.h>
#include <vrn/Group.h>
#include <vrn/LOD.h>
#include <vrn/MatrixTransform.h>
#include <vrn/NodeCallback.h>
#include <vrn/Switch.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <functional>

using cullTest::boxAround;
using cullTest::drawablesOf;
using cullTest::LoggingDrawable;

namespace
{

// Half the height is tan 45° = 1 unit at distance 1, seen over 600 / 2 = 300 pixels. Half the
// width is 4/3 units over 400 pixels, which is 300 per unit again. The pixel sizes and view edges
// expected in the tests rest on these numbers together with ViewSetup's viewport.
vrn::Matrixd defaultProjection()
{
    // 90° vertical field over a 4:3 viewport: 300 pixels per unit at distance 1 on both axes.
    return vrn::Matrixd::perspective(90.0, 800.0 / 600.0, 1.0, 1000.0);
}

// The box reaches half to each side of the centre, so its edges are twice that long. The log is
// null because these scenes are only culled, and the name is read from the drawable itself.
vrn::Geode* loggingGeode(const std::string& name, const vrn::Vec3f& centre, float half = 1.0f)
{
    vrn::Geode* geode = new vrn::Geode();
    geode->addDrawable(new LoggingDrawable(name, boxAround(centre, half), nullptr));
    return geode;
}

// The cast is unchecked, so the bin may hold nothing but LoggingDrawables. Scenes with plain
// geometry have to be inspected through drawablesOf or the visitor's numbers instead.
std::vector<std::string> namesOf(vrnUtil::RenderBin& bin)
{
    std::vector<std::string> names;
    for (const vrn::Drawable* d : drawablesOf(bin))
        names.push_back(static_cast<const LoggingDrawable*>(d)->_name);
    return names;
}

/// Runs a function in the middle of the cull of its node, then goes on with the children.
class ProbeCallback : public vrn::NodeCallback
{
public:
    explicit ProbeCallback(std::function<void(vrnUtil::CullVisitor&)> probe) : _probe(probe) {}
    void operator()(vrn::Node* node, vrn::NodeVisitor* nv) override
    {
        // A visitor of another type skips the probe but still reaches the children.
        if (vrnUtil::CullVisitor* cv = dynamic_cast<vrnUtil::CullVisitor*>(nv)) _probe(*cv);
        // The callback is in charge of the descent: without this call the subtree below the node
        // would be missing from the cull.
        traverse(node, nv);
    }
    std::function<void(vrnUtil::CullVisitor&)> _probe;
};

void expectNear(const vrn::Vec3f& actual, const vrn::Vec3f& expected, float eps = 1e-4f)
{
    EXPECT_NEAR(actual.x(), expected.x(), eps);
    EXPECT_NEAR(actual.y(), expected.y(), eps);
    EXPECT_NEAR(actual.z(), expected.z(), eps);
}

} // namespace

// The expected size is the diameter over the depth times 300 pixels. A unit sphere at depth 10
// gives 2 × 1 / 10 × 300 = 60. The scale by 2 moves (0, 0, -5) to depth 10 and makes the radius 2,
// hence 120. Depth along the view axis counts and not the distance to the eye, so the off-axis
// sphere also gives 60.
TEST(CullStackTest, PixelSizeIsTheScreenDiameterOfTheSphere)
{
    struct Case
    {
        const char* name;
        vrn::Matrixd local;
        vrn::Vec3f position;
        float radius;
        float expected;
    } cases[] = {
        {"unit sphere ten units ahead", vrn::Matrixd(), vrn::Vec3f(0, 0, -10), 1.0f, 60.0f},
        {"twice as far, half the size", vrn::Matrixd(), vrn::Vec3f(0, 0, -20), 1.0f, 30.0f},
        {"off axis at the same depth", vrn::Matrixd(), vrn::Vec3f(5, 3, -10), 1.0f, 60.0f},
        {"a scaling transform grows the radius", vrn::Matrixd::scale(2, 2, 2), vrn::Vec3f(0, 0, -5), 1.0f,
         120.0f},
        {"behind the eye is negative", vrn::Matrixd(), vrn::Vec3f(0, 0, 10), 1.0f, -60.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        vrnUtil::CullVisitor cv;
        cullTest::ViewSetup view(defaultProjection(), vrn::Matrixd());
        view.begin(cv);
        // Pushed relative, the local matrix combines with the view matrix from begin, as a
        // transform node in the scene would do. It has to be popped before end pops the view
        // beneath it.
        cv.pushModelViewMatrix(new vrn::RefMatrix(c.local), vrn::Transform::RELATIVE_RF);
        EXPECT_NEAR(cv.pixelSize(c.position, c.radius), c.expected, 1e-3);
        // The clamped variant drops the sign, so the sphere behind the eye gives +60 here and -60
        // above.
        EXPECT_NEAR(cv.clampedPixelSize(c.position, c.radius), std::fabs(c.expected), 1e-3);
        cv.popModelViewMatrix();
        view.end(cv);
    }
}

TEST(CullStackTest, MVPWMapsLocalPointsToWindowPixels)
{
    vrnUtil::CullVisitor cv;
    cullTest::ViewSetup view(defaultProjection(), vrn::Matrixd::translate(0, 0, -10));
    view.begin(cv);
    // Looking down -z from 10 units back: the origin is the viewport's centre, and x = 10 (one
    // half-width at distance 10 times 4/3) its right edge.
    vrn::Vec3d centre = vrn::Vec3d(0, 0, 0) * *cv.getMVPW();
    EXPECT_NEAR(centre.x(), 400.0, 1e-6);
    EXPECT_NEAR(centre.y(), 300.0, 1e-6);
    // Worked through: 13.33 units at depth 10 are 13.33 / 10 × 300 = 400 pixels from the centre at
    // 400, which makes 800. The product has to divide by w for this to come out in pixels.
    vrn::Vec3d right = vrn::Vec3d(10.0 * 4.0 / 3.0, 0, 0) * *cv.getMVPW();
    EXPECT_NEAR(right.x(), 800.0, 1e-6);
    view.end(cv);
}

// A probe below the transform records the viewer as the visitor reports it in local coordinates.
// Multiplying by the local matrix must then lead back to the eye, look and up directions given to
// lookAt.
TEST(CullStackTest, ViewerInLocalCoordinatesUnderTransforms)
{
    const vrn::Vec3d worldEye(0, -10, 0);
    const vrn::Matrixd view = vrn::Matrixd::lookAt(worldEye, vrn::Vec3d(0, 0, 0), vrn::Vec3d(0, 0, 1));
    struct Case
    {
        const char* name;
        vrn::Matrixd local;
    } cases[] = {
        {"translation", vrn::Matrixd::translate(5, 0, 0)},
        {"rotation about z", vrn::Matrixd::rotate(vrn::PI_2, 0, 0, 1)},
        {"uniform scale", vrn::Matrixd::scale(2, 2, 2)},
        {"scale, rotation and translation", vrn::Matrixd::scale(1, 3, 1) *
                                                vrn::Matrixd::rotate(0.3, 1, 0, 0) *
                                                vrn::Matrixd::translate(1, 2, 3)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        vrn::ref_ptr<vrn::MatrixTransform> transform = new vrn::MatrixTransform(c.local);
        vrn::ref_ptr<vrn::Group> probe = new vrn::Group();
        transform->addChild(probe.get());
        vrn::Vec3f eye, look, up;
        // The lambda fills locals by reference during the cull. They have to be captured there,
        // because the transform's matrix is popped again before cull returns.
        probe->setCullCallback(new ProbeCallback(
            [&](vrnUtil::CullVisitor& cv)
            {
                eye = cv.getEyeLocal();
                look = cv.getLookVectorLocal();
                up = cv.getUpLocal();
            }));

        vrnUtil::CullVisitor cv;
        cullTest::ViewSetup setup(defaultProjection(), view);
        setup.cull(cv, *transform);

        // Carried back to the world, the local viewer is the one the view was made from.
        expectNear(vrn::Vec3f(vrn::Vec3d(eye) * c.local), vrn::Vec3f(worldEye));
        // Directions take only the 3×3 part, since a translation must not move them. The scaling
        // cases change their length, so they are normalized before the comparison.
        vrn::Vec3d worldLook = vrn::Matrixd::transform3x3(vrn::Vec3d(look), c.local);
        worldLook.normalize();
        expectNear(vrn::Vec3f(worldLook), vrn::Vec3f(0, 1, 0));
        vrn::Vec3d worldUp = vrn::Matrixd::transform3x3(vrn::Vec3d(up), c.local);
        worldUp.normalize();
        // For a unit vector z = 1 already forces x and y to 0, so one component is enough.
        EXPECT_NEAR(worldUp.z(), 1.0, 1e-4);
        // The local vectors must have unit length even under a scaling transform, where simply
        // carrying them through the inverse matrix would shrink or stretch them.
        EXPECT_NEAR(look.length(), 1.0f, 1e-5f);
        EXPECT_NEAR(up.length(), 1.0f, 1e-5f);
    }

    // The plain numbers for the translation, so a wrong sign cannot hide behind a round trip.
    vrn::ref_ptr<vrn::MatrixTransform> transform = new vrn::MatrixTransform(vrn::Matrixd::translate(5, 0, 0));
    vrn::ref_ptr<vrn::Group> probe = new vrn::Group();
    transform->addChild(probe.get());
    vrn::Vec3f eye;
    probe->setCullCallback(new ProbeCallback([&](vrnUtil::CullVisitor& cv) { eye = cv.getEyeLocal(); }));
    vrnUtil::CullVisitor cv;
    cullTest::ViewSetup setup(defaultProjection(), view);
    setup.cull(cv, *transform);
    // The world eye (0, -10, 0) minus the translation (5, 0, 0) gives (-5, -10, 0). A wrong sign
    // would give x = +5.
    expectNear(eye, vrn::Vec3f(-5, -10, 0));
}

TEST(CullVisitorTest, ViewFrustumCullingKeepsOnlyWhatTheViewCanSee)
{
    struct Case
    {
        const char* name;
        vrn::Vec3f centre;
        float half;
        bool cullingActive;
        bool expectDrawn;
    } cases[] = {
        {"ahead", vrn::Vec3f(0, 0, -10), 1.0f, true, true},
        {"far left", vrn::Vec3f(-100, 0, -10), 1.0f, true, false},
        {"above", vrn::Vec3f(0, 100, -10), 1.0f, true, false},
        {"behind the eye", vrn::Vec3f(0, 0, 10), 1.0f, true, false},
        {"straddling the left plane", vrn::Vec3f(-13.5f, 0, -10), 1.0f, true, true},
        // No far plane by default; the object is large so the small-feature test passes it.
        {"beyond the far plane", vrn::Vec3f(0, 0, -5000), 100.0f, true, true},
        // About half a pixel across: below the 2-pixel small-feature size.
        {"too small to see", vrn::Vec3f(0, 0, -2000), 1.0f, true, false},
        {"outside with culling switched off", vrn::Vec3f(-100, 0, -10), 1.0f, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        vrn::ref_ptr<vrn::Group> root = new vrn::Group();
        vrn::ref_ptr<vrn::Geode> geode = loggingGeode("object", c.centre, c.half);
        geode->setCullingActive(c.cullingActive);
        // The root's bound is that of its single child. With culling left on here, the root would
        // be rejected first and the geode's own setting would never count.
        root->setCullingActive(c.cullingActive);
        root->addChild(geode.get());

        vrnUtil::CullVisitor cv;
        cullTest::ViewSetup setup(defaultProjection(), vrn::Matrixd());
        setup.cull(cv, *root);
        // The scene holds one drawable, so the leaf count is 1 or 0 and tells directly whether it
        // survived.
        EXPECT_EQ(cv.getRenderStage()->computeNumberOfRenderLeaves(), c.expectDrawn ? 1u : 0u);
    }
}

TEST(CullVisitorTest, ChildrenAreTestedAgainstEveryPlaneTheirParentStraddles)
{
    // A sibling wholly inside the view must not spare the next subtree its plane tests: here the
    // next subtree's root has culling off (and then a transform), and one of its children is out.
    vrn::ref_ptr<vrn::Group> root = new vrn::Group();
    root->addChild(loggingGeode("inside", vrn::Vec3f(0, 0, -10)));
    vrn::ref_ptr<vrn::Group> unculled = new vrn::Group();
    // With culling off this group gets no plane test of its own, so what lies below it must still
    // be tested against the full set of planes.
    unculled->setCullingActive(false);
    vrn::ref_ptr<vrn::MatrixTransform> transform =
        new vrn::MatrixTransform(vrn::Matrixd::translate(0, 0, -10));
    // Below the translation the two geodes stand at x = 2 and x = -40 at depth 10, where the view
    // ends at 13.33. Only the second is out.
    transform->addChild(loggingGeode("in view", vrn::Vec3f(2, 0, 0)));
    transform->addChild(loggingGeode("left of view", vrn::Vec3f(-40, 0, 0)));
    unculled->addChild(transform.get());
    root->addChild(unculled.get());

    vrnUtil::CullVisitor cv;
    cullTest::ViewSetup setup(defaultProjection(), vrn::Matrixd());
    setup.cull(cv, *root);
    // The exact list also fixes the order: leaves sharing the same state come out in scene order.
    EXPECT_EQ(namesOf(*cv.getRenderStage()), (std::vector<std::string>{"inside", "in view"}));
}

// All three geodes stand at the same visible spot, so a missing one can only be due to its switch
// value or its mask.
TEST(CullVisitorTest, SwitchedOffChildrenAndMaskedNodesAddNothing)
{
    vrn::ref_ptr<vrn::Switch> sw = new vrn::Switch();
    sw->addChild(loggingGeode("on", vrn::Vec3f(0, 0, -10)), true);
    sw->addChild(loggingGeode("off", vrn::Vec3f(0, 0, -10)), false);
    vrn::ref_ptr<vrn::Geode> masked = loggingGeode("masked", vrn::Vec3f(0, 0, -10));
    // 0x2 & 0x1 is 0, so the visitor passes this node by although the switch has it on.
    masked->setNodeMask(0x2);
    sw->addChild(masked.get(), true);

    vrnUtil::CullVisitor cv;
    cv.setTraversalMask(0x1);
    cullTest::ViewSetup setup(defaultProjection(), vrn::Matrixd());
    setup.cull(cv, *sw);
    EXPECT_EQ(namesOf(*cv.getRenderStage()), std::vector<std::string>{"on"});
}

TEST(CullVisitorTest, NearFarFromBoundingBoxes)
{
    vrn::ref_ptr<vrn::Group> root = new vrn::Group();
    root->addChild(loggingGeode("near", vrn::Vec3f(0, 0, -10), 1.0f));
    // The near box spans depths 9 to 11 and this one 28 to 32, so the expected range is 9 to 32.
    root->addChild(loggingGeode("far", vrn::Vec3f(2, 0, -30), 2.0f));
    // Culled by the frustum, so it widens nothing.
    root->addChild(loggingGeode("outside", vrn::Vec3f(500, 0, -200), 1.0f));

    vrnUtil::CullVisitor cv;
    cv.setComputeNearFarMode(vrnUtil::CullVisitor::COMPUTE_NEAR_FAR_USING_BOUNDING_VOLUMES);
    cullTest::ViewSetup setup(defaultProjection(), vrn::Matrixd());
    setup.cull(cv, *root);
    EXPECT_DOUBLE_EQ(cv.getCalculatedNearPlane(), 9.0);
    EXPECT_DOUBLE_EQ(cv.getCalculatedFarPlane(), 32.0);
    // With bounding volumes the value is already final, so asking for the near plane again must
    // not change it.
    EXPECT_DOUBLE_EQ(cv.computeNearPlane(), 9.0);

    // A box wholly behind the eye is refused and changes nothing.
    EXPECT_FALSE(cv.updateCalculatedNearFar(vrn::Matrixd(), boxAround(vrn::Vec3f(0, 0, 10), 1.0f)));
    // A default-constructed box is empty and has no depth to offer; it is refused like the one
    // behind the eye.
    EXPECT_FALSE(cv.updateCalculatedNearFar(vrn::Matrixd(), vrn::BoundingBox()));
    EXPECT_DOUBLE_EQ(cv.getCalculatedNearPlane(), 9.0);
    EXPECT_DOUBLE_EQ(cv.getCalculatedFarPlane(), 32.0);

    // Switched off, nothing is computed.
    vrnUtil::CullVisitor off;
    off.setComputeNearFarMode(vrnUtil::CullVisitor::DO_NOT_COMPUTE_NEAR_FAR);
    setup.cull(off, *root);
    // These are the starting values, a reversed range with near above far. clampProjectionMatrix
    // refuses such a range, as its own test shows.
    EXPECT_EQ(off.getCalculatedNearPlane(), FLT_MAX);
    EXPECT_EQ(off.getCalculatedFarPlane(), -FLT_MAX);
}

TEST(CullVisitorTest, NearFarFromPrimitivesIsTighterThanTheBox)
{
    // A thin diagonal triangle seen at an angle: its box reaches nearer and farther than its
    // vertices.
    vrn::ref_ptr<vrn::Geometry> triangle = new vrn::Geometry();
    vrn::ref_ptr<vrn::Vec3Array> vertices = new vrn::Vec3Array();
    vertices->push_back(vrn::Vec3f(-2, 0, -8));
    vertices->push_back(vrn::Vec3f(2, 0, -12));
    vertices->push_back(vrn::Vec3f(2, 0.1f, -12));
    triangle->setVertexArray(vertices.get());
    triangle->addPrimitiveSet(new vrn::DrawArrays(GL_TRIANGLES, 0, 3));
    vrn::ref_ptr<vrn::Geode> geode = new vrn::Geode();
    geode->addDrawable(triangle.get());

    // Turned by 45°, all three vertices land at depth 10 / √2 = 7.07. The corners of their box do
    // not: x = 2, z = -8 comes to 6 / √2 = 4.24 and x = -2, z = -12 to 14 / √2 = 9.90. The two
    // modes must therefore give clearly different ranges.
    const vrn::Matrixd view = vrn::Matrixd::rotate(-vrn::PI_4, 0, 1, 0);
    double expectedNear = DBL_MAX, expectedFar = -DBL_MAX;
    for (const vrn::Vec3f& v : *vertices)
    {
        // The eye looks down -z, so depth is the negated z of the point in eye coordinates.
        double depth = -(vrn::Vec3d(v) * view).z();
        expectedNear = std::min(expectedNear, depth);
        expectedFar = std::max(expectedFar, depth);
    }

    vrnUtil::CullVisitor primitives;
    primitives.setComputeNearFarMode(vrnUtil::CullVisitor::COMPUTE_NEAR_FAR_USING_PRIMITIVES);
    cullTest::ViewSetup setup(defaultProjection(), view);
    setup.cull(primitives, *geode);
    EXPECT_NEAR(primitives.getCalculatedNearPlane(), expectedNear, 1e-5);
    EXPECT_NEAR(primitives.getCalculatedFarPlane(), expectedFar, 1e-5);

    vrnUtil::CullVisitor boxes;
    boxes.setComputeNearFarMode(vrnUtil::CullVisitor::COMPUTE_NEAR_FAR_USING_BOUNDING_VOLUMES);
    setup.cull(boxes, *geode);
    // The margin of 0.1 keeps rounding from passing as a difference; the real gap is close to 2.8
    // on each side.
    EXPECT_LT(boxes.getCalculatedNearPlane(), expectedNear - 0.1);
    EXPECT_GT(boxes.getCalculatedFarPlane(), expectedFar + 0.1);
}

// Feeds ranges straight to clampProjectionMatrix without a cull. The matrix and both planes are
// passed by reference and changed in place, so each case works on copies and compares them with
// the values it started from.
TEST(CullVisitorTest, ClampProjectionFitsTheDepthRange)
{
    vrnUtil::CullVisitor cv;
    // Takes a positive depth and puts the point at z = -depth. After the division by w the result
    // runs from -1 at the near plane to 1 at the far plane.
    auto ndcDepth = [](const vrn::Matrixd& p, double eyeDepth)
    { return (vrn::Vec3d(0.5, 0.25, -eyeDepth) * p).z(); };
    auto ndcX = [](const vrn::Matrixd& p, double eyeDepth)
    { return (vrn::Vec3d(0.5, 0.25, -eyeDepth) * p).x(); };

    struct Case
    {
        const char* name;
        vrn::Matrixd projection;
    } cases[] = {
        {"perspective", vrn::Matrixd::perspective(60.0, 1.5, 0.1, 10000.0)},
        {"off-axis frustum", vrn::Matrixd::frustum(-0.2, 0.1, -0.1, 0.1, 0.5, 100.0)},
        {"orthographic", vrn::Matrixd::ortho(-5, 5, -5, 5, -1000, 1000)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        vrn::Matrixd p = c.projection;
        double znear = 9.0, zfar = 32.0;
        ASSERT_TRUE(cv.clampProjectionMatrix(p, znear, zfar));
        // The planes come back possibly widened, so near may only shrink and far may only grow.
        // Otherwise objects at exactly 9 or 32 units could be clipped.
        EXPECT_LE(znear, 9.0);
        EXPECT_GE(zfar, 32.0);
        // Both ends are inside the clip range, and close to its ends.
        EXPECT_GT(ndcDepth(p, 9.0), -1.0);
        // Without this bound a matrix left at its wide original range would pass too. Depth 9 has
        // to lie within 0.2 of the near end, and 32 likewise at the far end.
        EXPECT_LT(ndcDepth(p, 9.0), -0.8);
        EXPECT_LT(ndcDepth(p, 32.0), 1.0);
        EXPECT_GT(ndcDepth(p, 32.0), 0.8);
        // The field of view is untouched.
        EXPECT_NEAR(ndcX(p, 20.0), ndcX(c.projection, 20.0), 1e-9);
    }

    // The near plane never comes closer than the near/far ratio allows.
    vrn::Matrixd p = vrn::Matrixd::perspective(60.0, 1.0, 1.0, 100.0);
    // A near plane of 0 cannot be used in a perspective projection, so the clamp must lift it to a
    // fraction of the far plane.
    double znear = 0.0, zfar = 1000.0;
    ASSERT_TRUE(cv.clampProjectionMatrix(p, znear, zfar));
    // Compares with zfar as it came back from the call, since that may be more than 1000. The
    // factor 0.999 leaves room for rounding.
    EXPECT_GE(znear, zfar * cv.getNearFarRatio() * 0.999);

    // Nothing accepted (near > far) or nothing in front: the projection stays as it was.
    for (std::pair<double, double> range :
         {std::make_pair(double(FLT_MAX), double(-FLT_MAX)), std::make_pair(-5.0, -1.0)})
    {
        // The first range is what a cull that accepted nothing leaves behind; the second lies
        // wholly behind the eye.
        vrn::Matrixd unchanged = vrn::Matrixd::perspective(60.0, 1.0, 1.0, 100.0);
        vrn::Matrixd q = unchanged;
        double n = range.first, f = range.second;
        EXPECT_FALSE(cv.clampProjectionMatrix(q, n, f));
        EXPECT_EQ(q, unchanged);
    }
}

TEST(CullVisitorTest, LODChoiceUsesTheLODScale)
{
    // The LOD's centre is 40 units ahead: the near child up to 50, the far one beyond.
    vrn::ref_ptr<vrn::LOD> lod = new vrn::LOD();
    // The scale multiplies the distance before the ranges are looked up: 40 × 1 = 40 and 40 × 0.5
    // = 20 fall in 0 to 50, while 40 × 2 = 80 falls in the coarse range.
    lod->addChild(loggingGeode("detailed", vrn::Vec3f(0, 0, -40)), 0.0f, 50.0f);
    lod->addChild(loggingGeode("coarse", vrn::Vec3f(0, 0, -40)), 50.0f, 1e6f);

    struct Case
    {
        float scale;
        const char* expected;
    } cases[] = {{1.0f, "detailed"}, {2.0f, "coarse"}, {0.5f, "detailed"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.scale);
        vrnUtil::CullVisitor cv;
        cv.setLODScale(c.scale);
        cullTest::ViewSetup setup(defaultProjection(), vrn::Matrixd());
        setup.cull(cv, *lod);
        EXPECT_EQ(namesOf(*cv.getRenderStage()), std::vector<std::string>{c.expected});
        // The view matrix is popped by now, but it was the identity, so the eye is at the origin
        // as it was during the cull.
        EXPECT_NEAR(cv.getDistanceToViewPoint(vrn::Vec3f(0, 0, -40), true), 40.0f * c.scale, 1e-4);
    }
}

TEST(CullVisitorTest, StateFrustumAppliesItsStateOnlyInsideThePolytope)
{
    vrn::ref_ptr<vrn::StateSet> inside = new vrn::StateSet();
    vrn::ref_ptr<vrn::Group> group = new vrn::Group();
    // The boxes cover x from -6 to -4 and from 4 to 6. Neither touches the plane x = 0, so each is
    // clearly on one side.
    group->addChild(loggingGeode("left", vrn::Vec3f(-5, 0, -10)));
    group->addChild(loggingGeode("right", vrn::Vec3f(5, 0, -10)));

    // The half space x < 0 carries the state set while the group's children are culled.
    class AddStateFrustum : public vrn::NodeCallback
    {
    public:
        explicit AddStateFrustum(vrn::StateSet* ss) : _ss(ss) {}
        void operator()(vrn::Node* node, vrn::NodeVisitor* nv) override
        {
            vrnUtil::CullVisitor* cv = dynamic_cast<vrnUtil::CullVisitor*>(nv);
            vrn::Polytope leftHalf;
            // Points with -x ≥ 0 are inside, so the normal points into the half that keeps the
            // state.
            leftHalf.add(vrn::Plane(-1.0, 0.0, 0.0, 0.0));
            cv->getCurrentCullingSet().addStateFrustum(_ss.get(), leftHalf);
            traverse(node, nv);
            // Removed once the children are done, so that the state does not reach nodes culled
            // later at the same level.
            cv->getCurrentCullingSet().getStateFrustumList().pop_back();
        }
        vrn::ref_ptr<vrn::StateSet> _ss;
    };
    group->setCullCallback(new AddStateFrustum(inside.get()));

    vrnUtil::CullVisitor cv;
    cullTest::ViewSetup setup(defaultProjection(), vrn::Matrixd());
    setup.cull(cv, *group);

    // Leaves are grouped under the graph of their state set, so the graph a leaf hangs under tells
    // which state it would be drawn with.
    std::map<std::string, const vrn::StateSet*> stateOf;
    for (vrnUtil::StateGraph* graph : cv.getRenderStage()->getStateGraphList())
        for (auto& leaf : graph->_leaves)
            stateOf[static_cast<const LoggingDrawable*>(leaf->getDrawable())->_name] = graph->getStateSet();
    // Checked first because operator[] yields null for a missing name, and a culled "right" would
    // then pass as one without state.
    ASSERT_EQ(stateOf.size(), 2u);
    EXPECT_EQ(stateOf["left"], inside.get());
    EXPECT_EQ(stateOf["right"], nullptr);
}

TEST(CullVisitorTest, CamerasMetInTheGraphGoWhereTheirOrderSays)
{
    struct Case
    {
        vrn::Camera::RenderOrder order;
        // pre and post are the lengths of the main stage's lists, main is its own leaf count. A
        // nested camera draws into the main stage, so its drawable is counted there beside "scene"
        // and gives 2.
        size_t pre, post, main;
    } cases[] = {
        {vrn::Camera::PRE_RENDER, 1, 0, 1},
        {vrn::Camera::POST_RENDER, 0, 1, 1},
        {vrn::Camera::NESTED_RENDER, 0, 0, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(int(c.order));
        vrn::ref_ptr<vrn::Group> root = new vrn::Group();
        root->addChild(loggingGeode("scene", vrn::Vec3f(0, 0, -10)));
        vrn::ref_ptr<vrn::Camera> camera = new vrn::Camera();
        camera->setRenderOrder(c.order);
        camera->setReferenceFrame(vrn::Transform::ABSOLUTE_RF);
        camera->setProjectionMatrix(vrn::Matrixd::ortho(-1, 1, -1, 1, -1, 1));
        // Differs from the main view's 800×600, so a stage that took over the wrong viewport is
        // noticed below.
        camera->setViewport(0, 0, 64, 32);
        camera->setClearColor(vrn::Vec4f(0, 1, 0, 1));
        camera->addChild(loggingGeode("in camera", vrn::Vec3f(0, 0, 0), 0.5f));
        root->addChild(camera.get());

        vrnUtil::CullVisitor cv;
        cullTest::ViewSetup setup(defaultProjection(), vrn::Matrixd());
        setup.cull(cv, *root);
        vrnUtil::RenderStage* stage = cv.getRenderStage();
        EXPECT_EQ(stage, cv.getRootRenderStage());
        EXPECT_EQ(stage->getPreRenderList().size(), c.pre);
        EXPECT_EQ(stage->getPostRenderList().size(), c.post);
        EXPECT_EQ(stage->computeNumberOfRenderLeaves(), c.main);
        // One of the two lists holds the camera's stage for pre and post order. For nested order
        // both are empty and the loop checks nothing more.
        for (auto* list : {&stage->getPreRenderList(), &stage->getPostRenderList()})
        {
            for (auto& entry : *list)
            {
                vrnUtil::RenderStage* own = entry.second.get();
                EXPECT_EQ(namesOf(*own), std::vector<std::string>{"in camera"});
                EXPECT_EQ(own->getCamera(), camera.get());
                ASSERT_NE(own->getViewport(), nullptr);
                EXPECT_EQ(own->getViewport()->width(), 64.0);
                EXPECT_EQ(own->getClearColor(), vrn::Vec4f(0, 1, 0, 1));
            }
        }
    }
}

TEST(CullVisitorTest, RenderToTextureCamerasKeepTheirStagesWhileTheyLive)
{
    // A picture camera renders now and then; between times its stage waits for it, and goes once
    // nobody else holds the camera. Idle cameras past the bound go, longest idle first.
    struct Tracked : vrn::Camera
    {
        // The flag belongs to the test and is kept by reference, so it has to outlive the camera.
        // It is the only way to see the destruction once the test has dropped its own pointer.
        explicit Tracked(bool& gone) : _gone(gone) { setRenderOrder(PRE_RENDER); }
        ~Tracked() override { _gone = true; }
        bool& _gone;
    };
    bool gone = false;
    vrn::ref_ptr<vrn::Camera> camera = new Tracked(gone);
    camera->addChild(loggingGeode("picture", vrn::Vec3f(0, 0, -5)));
    vrn::ref_ptr<vrn::Group> withCamera = new vrn::Group();
    withCamera->addChild(camera.get());
    vrn::ref_ptr<vrn::Group> without = new vrn::Group();

    vrnUtil::CullVisitor cv;
    cullTest::ViewSetup setup(defaultProjection(), vrn::Matrixd());
    // Gives the stage of the one pre-render camera, or null when the last cull met none or
    // several.
    auto stageOf = [&]() -> vrn::ref_ptr<vrnUtil::RenderStage>
    {
        vrnUtil::RenderStage::RenderStageList& pre = cv.getRenderStage()->getPreRenderList();
        return pre.size() == 1 ? pre.begin()->second : nullptr;
    };
    setup.cull(cv, *withCamera);
    // Held, so that a new stage cannot turn up at the old one's address.
    vrn::ref_ptr<vrnUtil::RenderStage> first = stageOf();
    ASSERT_TRUE(first.valid());
    // Several frames without the camera, so the stage has to survive a real pause and not just a
    // single missed frame.
    for (int frame = 0; frame < 5; ++frame)
        setup.cull(cv, *without);
    setup.cull(cv, *withCamera);
    EXPECT_EQ(stageOf(), first);
    EXPECT_EQ(namesOf(*first), std::vector<std::string>{"picture"});
    // The stage holds its camera, so keeping this pointer would keep the camera alive and the flag
    // below could never be set.
    first = nullptr;

    withCamera->removeChildren(0, 1);
    camera = nullptr;
    EXPECT_FALSE(gone) << "still held by its stage until the next cull";
    setup.cull(cv, *without);
    EXPECT_TRUE(gone);

    // One let go while idle goes too, if not at once.
    gone = false;
    camera = new Tracked(gone);
    withCamera->addChild(camera.get());
    setup.cull(cv, *withCamera);
    // Makes the stage idle before the last outside reference goes. In the case above the camera
    // was still in use in the latest cull.
    setup.cull(cv, *without);
    withCamera->removeChildren(0, 1);
    camera = nullptr;
    // The visitor need not look at every idle stage in each frame, so up to 16 culls are allowed.
    // The loop ends at the first one that lets the camera go.
    for (int frame = 0; frame < 16 && !gone; ++frame)
        setup.cull(cv, *without);
    EXPECT_TRUE(gone);

    // Has to agree with the number of idle cameras the visitor keeps, or the count of released
    // ones below no longer fits.
    const size_t bound = 16384;
    std::vector<vrn::ref_ptr<vrn::Camera>> many;
    vrn::ref_ptr<vrn::Group> all = new vrn::Group();
    for (size_t i = 0; i < bound + 3; ++i)
    {
        many.push_back(new vrn::Camera());
        many.back()->setRenderOrder(vrn::Camera::PRE_RENDER);
        all->addChild(many.back().get());
    }
    setup.cull(cv, *all);
    for (size_t i = 0; i < 2; ++i)
        all->removeChild(many[i].get()); // these two idle one frame longer
    setup.cull(cv, *all);
    // Each camera is now held by many and by its stage. Dropping to a count of 1 therefore means
    // that the stage has let go of it.
    all->removeChildren(0, all->getNumChildren()); // held by the test alone from here
    setup.cull(cv, *without);
    setup.cull(cv, *without);
    // All idle now, three over the bound: the two idle longest and one more go.
    size_t released = 0;
    for (const vrn::ref_ptr<vrn::Camera>& c : many)
        if (c->referenceCount() == 1) ++released;
    EXPECT_EQ(released, 3u);
    // The first two missed the second cull of the group, so they have been idle longest and must
    // be among the released. Which camera is the third is left open, because the others all became
    // idle in the same frame.
    EXPECT_EQ(many[0]->referenceCount(), 1);
    EXPECT_EQ(many[1]->referenceCount(), 1);
}

TEST(CullVisitorTest, SettingsNodeKitsReadHaveTheirDefaults)
{
    vrnUtil::CullVisitor cv;
    EXPECT_EQ(cv.getVisitorType(), vrn::NodeVisitor::CULL_VISITOR);
    EXPECT_EQ(cv.getTraversalMode(), vrn::NodeVisitor::TRAVERSE_ACTIVE_CHILDREN);
    EXPECT_FLOAT_EQ(cv.getImpostorPixelErrorThreshold(), 4.0f);
    EXPECT_EQ(cv.getNumberOfFrameToKeepImpostorSprites(), 10);
    EXPECT_TRUE(cv.getImpostorsActive());
    EXPECT_FALSE(cv.getDepthSortImpostorSprites());
    EXPECT_FLOAT_EQ(cv.getLODScale(), 1.0f);
    EXPECT_EQ(cv.getComputeNearFarMode(), vrnUtil::CullVisitor::COMPUTE_NEAR_FAR_USING_BOUNDING_VOLUMES);
    // Node kits test the mode against 0, and a camera's own mode is taken over by value.
    static_assert(vrnUtil::CullVisitor::DO_NOT_COMPUTE_NEAR_FAR == 0, "off must be 0");
    static_assert(int(vrnUtil::CullVisitor::COMPUTE_NEAR_FAR_USING_BOUNDING_VOLUMES) ==
                          int(vrn::Camera::COMPUTE_NEAR_FAR_USING_BOUNDING_VOLUMES) &&
                      int(vrnUtil::CullVisitor::COMPUTE_NEAR_FAR_USING_PRIMITIVES) ==
                          int(vrn::Camera::COMPUTE_NEAR_FAR_USING_PRIMITIVES),
                  "camera and visitor modes must agree");
    EXPECT_EQ(cv.getState(), nullptr);
    // Queries before any push answer for an identity view instead of reading an empty stack.
    EXPECT_EQ(cv.getEyeLocal(), vrn::Vec3f(0, 0, 0));
    EXPECT_EQ(cv.getModelViewMatrix(), nullptr);
    // The box is a million units to the side, yet without a pushed projection there are no planes
    // to reject it.
    EXPECT_FALSE(cv.isCulled(boxAround(vrn::Vec3f(1e6f, 0, 0), 1.0f)));
}

TEST(CullVisitorTest, CameraHandedOverByANodeKitCullsItsCallbackUnderTheCameraView)
{
    // The impostor's way of rendering its children into a texture: while it is culled it hands a
    // childless pre-render camera to the visitor, and the camera's cull callback traverses the
    // children with the visitor, which must by then answer for the camera and not the main view.
    struct Seen
    {
        // Filled in by the callback during the cull. The null stage and zero width remain if it
        // never runs, so the checks after the cull would fail.
        vrnUtil::RenderStage* stage = nullptr;
        double viewportWidth = 0.0;
        vrn::Vec3f eye;
        const vrn::StateSet* state = nullptr;
    } seen;
    class TraverseOther : public vrn::NodeCallback
    {
    public:
        TraverseOther(vrn::Node* other, Seen& seen) : _other(other), _seen(seen) {}
        void operator()(vrn::Node*, vrn::NodeVisitor* nv) override
        {
            vrnUtil::CullVisitor* cv = dynamic_cast<vrnUtil::CullVisitor*>(nv);
            _seen.stage = cv->getRenderStage();
            // A missing viewport gives -1, which can be told from the 0 of a callback that never
            // ran.
            _seen.viewportWidth = cv->getViewport() ? cv->getViewport()->width() : -1.0;
            _seen.eye = cv->getEyeLocal();
            _seen.state = cv->getCurrentStateGraph()->getStateSet();
            _other->accept(*nv);
        }
        vrn::ref_ptr<vrn::Node> _other;
        Seen& _seen;
    };
    class HandOverCamera : public vrn::NodeCallback
    {
    public:
        explicit HandOverCamera(vrn::Camera* camera) : _camera(camera) {}
        void operator()(vrn::Node* node, vrn::NodeVisitor* nv) override
        {
            // The camera is not a child of the node, so the cull reaches it only through this
            // call. It happens while the node's own state is pushed, which is how that state gets
            // to the camera's content.
            _camera->accept(*nv);
            traverse(node, nv);
        }
        vrn::ref_ptr<vrn::Camera> _camera;
    };

    vrn::ref_ptr<vrn::Group> children = new vrn::Group();
    // The camera's eye is at x = 3, so this box stands 2 to 4 units to the left of it at depths 4
    // to 6, inside the 45° half-angle.
    children->addChild(loggingGeode("ahead of the camera", vrn::Vec3f(0, 0, -5)));
    // In the main view, but left of the camera's 45° half-angle.
    children->addChild(loggingGeode("beside the camera", vrn::Vec3f(-3, 0, -4), 0.5f));

    vrn::ref_ptr<vrn::Camera> camera = new vrn::Camera();
    camera->setRenderOrder(vrn::Camera::PRE_RENDER);
    camera->setReferenceFrame(vrn::Transform::ABSOLUTE_RF);
    camera->setProjectionMatrixAsFrustum(-1, 1, -1, 1, 1, 100);
    // A view matrix moves the world and not the eye: shifting everything by -3 puts the eye at x =
    // +3, the value expected in seen.eye.
    camera->setViewMatrix(vrn::Matrixd::translate(-3, 0, 0));
    camera->setViewport(0, 0, 64, 32);
    camera->setClearColor(vrn::Vec4f(0.2f, 0.4f, 0.6f, 0.0f));
    camera->setClearMask(GL_COLOR_BUFFER_BIT);
    // The camera has no children of its own. Its leaves come only from this callback, which sends
    // the visitor into the separate group.
    camera->setCullCallback(new TraverseOther(children.get(), seen));

    vrn::ref_ptr<vrn::StateSet> kitState = new vrn::StateSet();
    vrn::ref_ptr<vrn::Group> kit = new vrn::Group();
    kit->setStateSet(kitState.get());
    kit->setCullCallback(new HandOverCamera(camera.get()));
    vrn::ref_ptr<vrn::Group> root = new vrn::Group();
    root->addChild(kit.get());
    // Spans depths 9 to 11. What the camera sees begins at depth 4, so a range leaking into the
    // main view would show as a smaller near plane.
    root->addChild(loggingGeode("main", vrn::Vec3f(0, 0, -10)));

    vrnUtil::CullVisitor cv;
    cullTest::ViewSetup setup(defaultProjection(), vrn::Matrixd());
    setup.cull(cv, *root);

    vrnUtil::RenderStage* mainStage = cv.getRenderStage();
    // The camera's drawable must not turn up here: it belongs to the stage that was current when
    // the callback ran.
    EXPECT_EQ(namesOf(*mainStage), std::vector<std::string>{"main"});
    ASSERT_EQ(mainStage->getPreRenderList().size(), 1u);
    vrnUtil::RenderStage* own = mainStage->getPreRenderList().begin()->second.get();
    EXPECT_EQ(seen.stage, own);
    EXPECT_EQ(own->getClearColor(), vrn::Vec4f(0.2f, 0.4f, 0.6f, 0.0f));
    EXPECT_EQ(own->getClearMask(), static_cast<GLbitfield>(GL_COLOR_BUFFER_BIT));
    EXPECT_EQ(seen.viewportWidth, 64.0);
    expectNear(seen.eye, vrn::Vec3f(3, 0, 0));
    // The state pushed above the camera still applies to what is drawn into its texture.
    EXPECT_EQ(seen.state, kitState.get());
    EXPECT_EQ(namesOf(*own), std::vector<std::string>{"ahead of the camera"});
    // The camera fits its own depth range; the main view's stays that of the main scene alone.
    EXPECT_NEAR(cv.getCalculatedNearPlane(), 9.0, 1e-6);
    EXPECT_NEAR(cv.getCalculatedFarPlane(), 11.0, 1e-6);
}

TEST(CullVisitorTest, StateFrustumOfTheProjectionLevelReachesDrawablesBelowTransforms)
{
    // A node that drapes state over what lies inside a volume adds the volume twice: in eye
    // coordinates to the projection level, which every transform below derives its level from, and
    // in local coordinates to the current level, for the drawables right under the node.
    class Drape : public vrn::NodeCallback
    {
    public:
        explicit Drape(vrn::StateSet* ss) : _ss(ss) {}
        void operator()(vrn::Node* node, vrn::NodeVisitor* nv) override
        {
            vrnUtil::CullVisitor* cv = dynamic_cast<vrnUtil::CullVisitor*>(nv);
            vrn::Polytope leftHalf;
            leftHalf.add(vrn::Plane(-1.0, 0.0, 0.0, 0.0));
            // The model-view matrix leads from local to eye coordinates, so its inverse leads back
            // from eye to local.
            vrn::Matrixd eyeToLocal;
            eyeToLocal.invert(*cv->getModelViewMatrix());
            vrn::Polytope inEye;
            // Planes are transformed by the inverse of the matrix that moves points. Taking the
            // volume from local to eye coordinates therefore needs eyeToLocal.
            inEye.setAndTransformProvidingInverse(leftHalf, eyeToLocal);
            cv->getProjectionCullingStack().back().addStateFrustum(_ss.get(), inEye);
            // The current level was derived before the volume was added to the projection level,
            // so it needs its own copy. Without it, drawables directly under the node would miss
            // the state.
            cv->getCurrentCullingSet().addStateFrustum(_ss.get(), leftHalf);
            traverse(node, nv);
            // Both levels get back what they had. A volume left on the projection level would
            // drape its state over transforms culled after this node.
            cv->getProjectionCullingStack().back().getStateFrustumList().pop_back();
            cv->getCurrentCullingSet().getStateFrustumList().pop_back();
        }
        vrn::ref_ptr<vrn::StateSet> _ss;
    };

    vrn::ref_ptr<vrn::StateSet> draped = new vrn::StateSet();
    vrn::ref_ptr<vrn::Group> node = new vrn::Group();
    node->setCullCallback(new Drape(draped.get()));
    node->addChild(loggingGeode("left", vrn::Vec3f(-5, 0, 0)));
    node->addChild(loggingGeode("right", vrn::Vec3f(5, 0, 0)));
    // Seen from the draped node, the children end at x = 5 - 10 = -5 and 15 - 10 = 5. Their own
    // local x is positive in both cases, so testing them against the untransformed volume would
    // find neither inside.
    vrn::ref_ptr<vrn::MatrixTransform> shifted = new vrn::MatrixTransform(vrn::Matrixd::translate(-10, 0, 0));
    shifted->addChild(loggingGeode("shifted into the left", vrn::Vec3f(5, 0, 0)));
    shifted->addChild(loggingGeode("still right", vrn::Vec3f(15, 0, 0)));
    node->addChild(shifted.get());
    vrn::ref_ptr<vrn::MatrixTransform> placed = new vrn::MatrixTransform(vrn::Matrixd::translate(0, 0, -20));
    placed->addChild(node.get());

    vrnUtil::CullVisitor cv;
    // The wide 120° field keeps all four drawables in view at about 20 units. The turned view
    // makes eye coordinates differ from world coordinates, so mixing up the two spaces changes the
    // outcome.
    cullTest::ViewSetup setup(vrn::Matrixd::perspective(120.0, 1.0, 1.0, 1000.0),
                              vrn::Matrixd::rotate(0.3, vrn::Vec3d(0, 1, 0)));
    setup.cull(cv, *placed);

    std::map<std::string, const vrn::StateSet*> stateOf;
    for (vrnUtil::StateGraph* graph : cv.getRenderStage()->getStateGraphList())
        for (auto& leaf : graph->_leaves)
            stateOf[static_cast<const LoggingDrawable*>(leaf->getDrawable())->_name] = graph->getStateSet();
    // All four must have survived the cull, because a missing name would read as null and pass for
    // a drawable without state.
    ASSERT_EQ(stateOf.size(), 4u);
    EXPECT_EQ(stateOf["left"], draped.get());
    EXPECT_EQ(stateOf["right"], nullptr);
    EXPECT_EQ(stateOf["shifted into the left"], draped.get());
    EXPECT_EQ(stateOf["still right"], nullptr);
    // Nothing of the volume is left behind for the next node.
    EXPECT_TRUE(cv.getProjectionCullingStack().back().getStateFrustumList().empty());
}
