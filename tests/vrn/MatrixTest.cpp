/*
 * Checks vrn::Matrixd and vrn::Quat against values worked out by hand and against each other. The
 * convention under test is row vectors: v * M transforms a point, A * B applies A first, and
 * translation sits in row 3. near() and sameRotation() return an AssertionResult that carries the
 * differing values, so a failed EXPECT_TRUE prints them. general() returns a fresh copy on each
 * call, so a test may modify the matrix it gets, and X, Y and Z are shared constants. Several
 * tests walk a table of cases under SCOPED_TRACE, which names the failing row.
 */
#include <vrn/Matrixd.h>
#include <vrn/Quat.h>
#include <vrn/RefMatrix.h>
#include <vrn/ref_ptr.h>

#include "NotifyCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using vrn::Matrixd;
using vrn::Quat;
using vrn::Vec3d;
using vrn::Vec3f;
using vrn::Vec4d;

namespace
{

::testing::AssertionResult near(const Matrixd& a, const Matrixd& b, double eps = 1e-9)
{
    // The tolerance is absolute and applies to one entry at a time. The scan stops at the first
    // entry outside it, in row order, so the message shows one difference even if there are more.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (std::fabs(a(r, c) - b(r, c)) > eps)
                return ::testing::AssertionFailure()
                       << "differ at (" << r << "," << c << "): " << a(r, c) << " vs " << b(r, c);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult near(const Vec3d& a, const Vec3d& b, double eps = 1e-9)
{
    // Here eps limits the straight-line distance between the two points, not each coordinate on
    // its own.
    if ((a - b).length() <= eps) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.x() << ", " << a.y() << ", " << a.z() << ") vs ("
                                         << b.x() << ", " << b.y() << ", " << b.z() << ")";
}

// Same rotation: q and -q are equal rotations.
::testing::AssertionResult sameRotation(const Quat& a, const Quat& b, double eps = 1e-9)
{
    // When b is the negated a, a + b is the zero quaternion. A half turn about X, for instance,
    // may be read back as (1, 0, 0, 0) or (-1, 0, 0, 0), and both must pass.
    if ((a - b).length() <= eps || (a + b).length() <= eps) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "(" << a.x() << ", " << a.y() << ", " << a.z() << ", " << a.w() << ") vs (" << b.x() << ", "
           << b.y() << ", " << b.z() << ", " << b.w() << ")";
}

Matrixd transposed(const Matrixd& m)
{
    // The result needs its own matrix: swapping into the source while reading it would lose the
    // entries not yet copied. The loops overwrite all sixteen entries, so the starting value of t
    // does not matter.
    Matrixd t;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            t(r, c) = m(c, r);
    return t;
}

// A matrix with no zero entry and a projective last column, so a mixed-up index shows.
Matrixd general()
{
    return Matrixd(2.0, 0.5, -1.0, 0.1, 0.3, 1.5, 0.7, -0.2, -0.4, 0.6, 1.2, 0.3, 1.0, -2.0, 3.0, 1.1);
}

const Vec3d X(1, 0, 0), Y(0, 1, 0), Z(0, 0, 1);

} // namespace

TEST(Matrix, ElementaryMatricesActOnRowVectors)
{
    // Each row gives a matrix, an input point and where row-vector multiplication must put it. The
    // last two rows use the same two factors in opposite order: translating first takes X to (2,
    // 0, 0) and then to (0, 2, 0), while rotating first takes it to (0, 1, 0) and then to (1, 1,
    // 0).
    struct Case
    {
        const char* name;
        Matrixd m;
        Vec3d in, out;
    };
    const std::vector<Case> cases = {
        {"translate", Matrixd::translate(1, 2, 3), Vec3d(1, 1, 1), Vec3d(2, 3, 4)},
        {"scale", Matrixd::scale(2, 3, 4), Vec3d(1, 1, 1), Vec3d(2, 3, 4)},
        {"rotate Z: X to Y", Matrixd::rotate(vrn::PI_2, Z), X, Y},
        {"rotate X: Y to Z", Matrixd::rotate(vrn::PI_2, X), Y, Z},
        {"rotate Y: Z to X", Matrixd::rotate(vrn::PI_2, Y), Z, X},
        {"rotate xyz form", Matrixd::rotate(vrn::PI_2, 0.0, 0.0, 2.0), X, Y},
        {"rotate from to", Matrixd::rotate(X, Y), Vec3d(3, 0, 0), Vec3d(0, 3, 0)},
        {"translate then rotate", Matrixd::translate(1, 0, 0) * Matrixd::rotate(vrn::PI_2, Z), X,
         Vec3d(0, 2, 0)},
        {"rotate then translate", Matrixd::rotate(vrn::PI_2, Z) * Matrixd::translate(1, 0, 0), X,
         Vec3d(1, 1, 0)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(near(c.m.preMult(c.in), c.out));
        EXPECT_TRUE(near(c.in * c.m, c.out));
        // The point is narrowed to float on the way in and the result is compared as double, so
        // the tolerance is loosened to what single precision can hold.
        EXPECT_TRUE(near(Vec3d(Vec3f(c.in) * c.m), c.out, 1e-6));
        // postMult is the column form: M × v equals v × Mᵀ.
        EXPECT_TRUE(near(transposed(c.m) * c.in, c.out));
    }

    Matrixd t = Matrixd::translate(1, 2, 3);
    // Indices are (row, column), so x, y and z of the translation are found along row 3 and not
    // down column 3.
    EXPECT_EQ(t(3, 0), 1.0);
    EXPECT_EQ(t(3, 2), 3.0);
    // Row-major storage of a row-vector matrix is GL's column-major layout: translation at 12..14.
    EXPECT_EQ(t.ptr()[12], 1.0);
    EXPECT_EQ(t.ptr()[14], 3.0);
    EXPECT_TRUE(near(t.getTrans(), Vec3d(1, 2, 3)));
}

TEST(Matrix, PointsDivideByWAndVec4DoesNot)
{
    Matrixd m = general();
    Vec3d p(0.5, -1.0, 2.0);
    // With p = (0.5, -1, 2), w comes to 0.05 + 0.2 + 0.6 + 1.1 = 1.95. Because it is not 1,
    // leaving out the divide in preMult would show up in the comparison below.
    Vec4d h = Vec4d(p, 1.0) * m;
    EXPECT_TRUE(near(m.preMult(p), Vec3d(h.x(), h.y(), h.z()) / h.w()));
    Vec4d c = m * Vec4d(p, 1.0);
    EXPECT_TRUE(near(m.postMult(p), Vec3d(c.x(), c.y(), c.z()) / c.w()));
    // Vec4 products are exact dot products with rows / columns.
    EXPECT_DOUBLE_EQ(h.x(), 0.5 * 2.0 - 1.0 * 0.3 + 2.0 * -0.4 + 1.0);
    // This is row 0 of the matrix times the column (0.5, -1, 2, 1): 1 - 0.5 - 2 + 0.1 = -1.4. The
    // row form above uses column 0 instead and gives 0.9, so the two products cannot be confused.
    EXPECT_DOUBLE_EQ(c.x(), 2.0 * 0.5 + 0.5 * -1.0 - 1.0 * 2.0 + 0.1);

    // transform3x3 ignores translation and the last column.
    Matrixd a = Matrixd::rotate(vrn::PI_2, Z) * Matrixd::translate(5, 5, 5);
    EXPECT_TRUE(near(Matrixd::transform3x3(X, a), Y));
    // With the matrix on the left the vector is treated as a column, which for a pure rotation
    // applies the inverse. That is why Y goes back to X here while X went to Y above.
    EXPECT_TRUE(near(Matrixd::transform3x3(a, Y), X));
    // A w of 0 cancels row 3, so the translation drops out and the first three components equal
    // the plain 3x3 product. There is no divide by w, even though this matrix has projective
    // terms.
    Vec4d direction = Vec4d(1, 2, 3, 0) * m;
    EXPECT_TRUE(
        near(Matrixd::transform3x3(Vec3d(1, 2, 3), m), Vec3d(direction.x(), direction.y(), direction.z())));
}

TEST(Matrix, InPlaceProductsAgreeWithExplicitMultiplication)
{
    const Vec3d v(1.5, -2.0, 0.25);
    const Quat q(0.7, Vec3d(1, 2, 3));
    // Each row pairs a member function that changes the matrix with the written-out product it
    // must equal. In this row-vector convention a pre form puts the new factor on the left, so it
    // acts first; a post form puts it on the right, so it acts last.
    struct Case
    {
        const char* name;
        std::function<void(Matrixd&)> apply;
        std::function<Matrixd(const Matrixd&)> expected;
    };
    // Declared ahead of the table because the lambdas capture it, v and q by reference; all three
    // have to outlive the loop that calls them.
    const Matrixd other = Matrixd::rotate(0.3, Y) * Matrixd::translate(4, 5, 6);
    const std::vector<Case> cases = {
        {"preMult", [&](Matrixd& m) { m.preMult(other); }, [&](const Matrixd& m) { return other * m; }},
        {"postMult", [&](Matrixd& m) { m.postMult(other); }, [&](const Matrixd& m) { return m * other; }},
        {"*=", [&](Matrixd& m) { m *= other; }, [&](const Matrixd& m) { return m * other; }},
        {"preMultTranslate", [&](Matrixd& m) { m.preMultTranslate(v); },
         [&](const Matrixd& m) { return Matrixd::translate(v) * m; }},
        {"postMultTranslate", [&](Matrixd& m) { m.postMultTranslate(v); },
         [&](const Matrixd& m) { return m * Matrixd::translate(v); }},
        {"preMultScale", [&](Matrixd& m) { m.preMultScale(v); },
         [&](const Matrixd& m) { return Matrixd::scale(v) * m; }},
        {"postMultScale", [&](Matrixd& m) { m.postMultScale(v); },
         [&](const Matrixd& m) { return m * Matrixd::scale(v); }},
        {"preMultRotate", [&](Matrixd& m) { m.preMultRotate(q); },
         [&](const Matrixd& m) { return Matrixd::rotate(q) * m; }},
        {"postMultRotate", [&](Matrixd& m) { m.postMultRotate(q); },
         [&](const Matrixd& m) { return m * Matrixd::rotate(q); }},
        {"mult aliasing", [&](Matrixd& m) { m.mult(m, m); }, [&](const Matrixd& m) { return m * m; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Matrixd m = general();
        // Computed before apply, which overwrites m. The aliasing row passes m as both operands
        // and as destination, so mult must not read entries it has already replaced.
        Matrixd expected = c.expected(m);
        c.apply(m);
        EXPECT_TRUE(near(m, expected));
    }

    // Products are not commutative, so the order above is really being checked.
    EXPECT_FALSE(near(general() * other, other * general()));
}

TEST(Matrix, InverseRoundTrips)
{
    // The list mixes affine matrices with ones whose last column is not (0, 0, 0, 1), such as the
    // perspective matrix and general(). The negative scale gives a matrix that also mirrors.
    const std::vector<Matrixd> matrices = {
        Matrixd(),
        Matrixd::translate(1, -2, 3),
        Matrixd::scale(2, 0.5, -4) * Matrixd::rotate(1.0, Vec3d(1, 1, 0)) * Matrixd::translate(10, 20, 30),
        Matrixd::lookAt(Vec3d(3, 4, 5), Vec3d(0, 0, 0), Z),
        Matrixd::perspective(45.0, 1.5, 0.1, 100.0),
        Matrixd::ortho(-1, 3, -2, 2, 1, 50),
        general(),
    };
    for (size_t i = 0; i < matrices.size(); ++i)
    {
        SCOPED_TRACE(i);
        Matrixd inv;
        // ASSERT rather than EXPECT, because the comparisons below mean nothing if no inverse was
        // produced.
        ASSERT_TRUE(inv.invert(matrices[i]));
        // Both orders are multiplied out, so each side of the inverse is checked against the
        // identity.
        EXPECT_TRUE(near(matrices[i] * inv, Matrixd(), 1e-9));
        EXPECT_TRUE(near(inv * matrices[i], Matrixd(), 1e-9));
        EXPECT_TRUE(near(Matrixd::inverse(matrices[i]), inv));
        // Source and destination are the same object here, so invert must finish reading its input
        // before it writes the result.
        Matrixd self = matrices[i];
        ASSERT_TRUE(self.invert(self));
        EXPECT_TRUE(near(self, inv));
    }

    // A zero Y scale flattens space onto a plane and cannot be undone. The failed call has to
    // return false and leave the target as it was, which is why the target starts as a
    // recognisable translation.
    Matrixd singular = Matrixd::scale(1, 0, 1);
    Matrixd target = Matrixd::translate(7, 7, 7);
    EXPECT_FALSE(target.invert(singular));
    EXPECT_EQ(target, Matrixd::translate(7, 7, 7));
    // Making row 2 twice row 1, here (0.6, 3.0, 1.4, -0.4), drives the determinant to zero while
    // the last column stays projective. The singular check therefore has to hold beyond affine
    // input.
    Matrixd projectiveSingular = general();
    for (int c = 0; c < 4; ++c)
        projectiveSingular(2, c) = projectiveSingular(1, c) * 2.0;
    EXPECT_FALSE(target.invert(projectiveSingular));
    // The static form has no way to report failure, so it hands back the identity for a singular
    // matrix.
    EXPECT_TRUE(Matrixd::inverse(singular).isIdentity());
}

TEST(Matrix, LookAtMapsEyeToOriginAndLooksDownMinusZ)
{
    // The view direction is (3, 4, 0), of length 5, so the center must land at z = -5. The up
    // vector is already unit length and perpendicular to it, which is why it maps exactly onto +Y.
    const Vec3d eye(1, 2, 3), center(4, 6, 3), up(0, 0, 1);
    Matrixd view = Matrixd::lookAt(eye, center, up);
    EXPECT_TRUE(near(eye * view, Vec3d(0, 0, 0)));
    EXPECT_TRUE(near(center * view, Vec3d(0, 0, -5)));
    EXPECT_TRUE(near((eye + up) * view, Vec3d(0, 1, 0)));
    // Right-handed: the view's +X is direction × up.
    EXPECT_TRUE(near((eye + ((center - eye) ^ up) / 5.0) * view, Vec3d(1, 0, 0)));

    Vec3d e, c, u;
    // The matrix does not store how far away the center was, so the caller supplies the distance.
    // Passing 5 places the recovered center at the original (4, 6, 3).
    view.getLookAt(e, c, u, 5.0);
    EXPECT_TRUE(near(e, eye));
    EXPECT_TRUE(near(c, center));
    EXPECT_TRUE(near(u, up));

    // An up along the view direction still yields a rotation, not a singular matrix.
    Matrixd degenerate = Matrixd::lookAt(Vec3d(0, 0, 0), Vec3d(0, 0, -1), Vec3d(0, 0, 1));
    Matrixd inv;
    EXPECT_TRUE(inv.invert(degenerate));
    EXPECT_TRUE(degenerate.valid());
}

TEST(Matrix, ProjectionsRoundTrip)
{
    struct Case
    {
        double l, r, b, t, n, f;
    };
    // The first volume is symmetric, the second is off-centre with a large depth range, and the
    // third does not contain the view axis at all. Swapped or negated sides would pass the first
    // case but not the others.
    for (const Case& c :
         std::vector<Case>{{-1, 1, -1, 1, 1, 100}, {-0.3, 0.5, -0.2, 0.4, 0.5, 2000}, {2, 3, 1, 4, 0.1, 10}})
    {
        double l, r, b, t, n, f;
        Matrixd frustum = Matrixd::frustum(c.l, c.r, c.b, c.t, c.n, c.f);
        ASSERT_TRUE(frustum.getFrustum(l, r, b, t, n, f));
        EXPECT_NEAR(l, c.l, 1e-9);
        EXPECT_NEAR(r, c.r, 1e-9);
        EXPECT_NEAR(b, c.b, 1e-9);
        EXPECT_NEAR(t, c.t, 1e-9);
        EXPECT_NEAR(n, c.n, 1e-9);
        // The far plane gets a looser tolerance: with a large far to near ratio, such as 2000 to
        // 0.5, small rounding in the matrix entries grows when far is solved for.
        EXPECT_NEAR(f, c.f, 1e-6);
        // Each reader must refuse the other kind of projection. The outputs are not looked at
        // after a refusal; the next successful call fills them again.
        EXPECT_FALSE(frustum.getOrtho(l, r, b, t, n, f));
        // Near corners land on the clip cube's z = -1, far ones on z = +1.
        EXPECT_TRUE(near(Vec3d(c.l, c.b, -c.n) * frustum, Vec3d(-1, -1, -1)));
        // Side planes are given at the near plane, so the far corner is scaled by f / n. In the
        // second case x is 0.5 * 2000 / 0.5 = 2000 and y is 1600.
        EXPECT_TRUE(near(Vec3d(c.r * c.f / c.n, c.t * c.f / c.n, -c.f) * frustum, Vec3d(1, 1, 1), 1e-7));

        Matrixd ortho = Matrixd::ortho(c.l, c.r, c.b, c.t, c.n, c.f);
        ASSERT_TRUE(ortho.getOrtho(l, r, b, t, n, f));
        EXPECT_NEAR(l, c.l, 1e-9);
        EXPECT_NEAR(r, c.r, 1e-9);
        EXPECT_NEAR(b, c.b, 1e-9);
        EXPECT_NEAR(t, c.t, 1e-9);
        EXPECT_NEAR(n, c.n, 1e-9);
        EXPECT_NEAR(f, c.f, 1e-9);
        EXPECT_FALSE(ortho.getFrustum(l, r, b, t, n, f));
        EXPECT_TRUE(near(Vec3d(c.r, c.t, -c.f) * ortho, Vec3d(1, 1, 1)));
    }

    double fovy, aspect, n, f;
    // The field of view is in degrees on the way in and on the way out.
    ASSERT_TRUE(Matrixd::perspective(60.0, 1.25, 0.5, 500.0).getPerspective(fovy, aspect, n, f));
    EXPECT_NEAR(fovy, 60.0, 1e-9);
    EXPECT_NEAR(aspect, 1.25, 1e-9);
    EXPECT_NEAR(n, 0.5, 1e-9);
    EXPECT_NEAR(f, 500.0, 1e-6);
    EXPECT_FALSE(Matrixd().getPerspective(fovy, aspect, n, f));

    Matrixd ortho2D = Matrixd::ortho2D(0, 640, 0, 480);
    // A z of 0 stays 0, so flat drawing lies in the middle of the depth range, and the corner
    // (640, 480) maps to (1, 1).
    EXPECT_TRUE(near(Vec3d(640, 480, 0) * ortho2D, Vec3d(1, 1, 0)));

    // The capture must exist before the bad calls. Equal near and far leave the frustum no depth,
    // and equal left and right leave the ortho box no width; both calls must warn and keep the old
    // matrix instead of dividing by zero.
    vrnTest::NotifyCapture capture(vrn::WARN);
    Matrixd m = Matrixd::translate(1, 2, 3);
    m.makeFrustum(-1, 1, -1, 1, 1, 1);
    m.makeOrtho(-1, -1, -1, 1, 1, 2);
    EXPECT_EQ(m, Matrixd::translate(1, 2, 3));
    EXPECT_TRUE(capture.contains("Warning: vrn::Matrixd::makeFrustum()"));
    EXPECT_TRUE(capture.contains("Warning: vrn::Matrixd::makeOrtho()"));
}

TEST(Matrix, QuaternionsAgreeWithMatrices)
{
    struct Case
    {
        double angle;
        Vec3d axis;
    };
    // Several axes are not unit length, so the constructors have to normalise them. The half turn
    // about X is the hard one to read back: w is about 0 there, so the other components cannot be
    // found by dividing by it.
    const std::vector<Case> cases = {{0.0, Z},
                                     {vrn::PI_2, Z},
                                     {vrn::PI, X},
                                     {-0.4, Vec3d(1, 2, 3)},
                                     {3.0, Vec3d(-1, 0.5, 0.2)},
                                     {1.0, Vec3d(0, -4, 0)}};
    const Vec3d v(0.3, -1.2, 2.5);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.angle);
        Quat q(c.angle, c.axis);
        Matrixd m = Matrixd::rotate(q);
        EXPECT_TRUE(near(m, Matrixd::rotate(c.angle, c.axis)));
        EXPECT_TRUE(near(q * v, v * m));
        EXPECT_TRUE(sameRotation(m.getRotate(), q));
        // Scale is divided out of the rotation read back.
        EXPECT_TRUE(
            sameRotation((Matrixd::scale(2, 3, 0.5) * m * Matrixd::translate(1, 2, 3)).getRotate(), q));
        EXPECT_TRUE(near(q.inverse() * (q * v), v));

        double angle;
        Vec3d axis;
        // Angle and axis are not unique: at zero angle any axis will do, and negating both gives
        // the same turn. The pair is therefore turned back into a matrix and compared in that
        // form.
        q.getRotate(angle, axis);
        EXPECT_TRUE(near(Matrixd::rotate(angle, axis), m));
    }

    // Composition order follows the matrices: q1 * q2 is q1 first.
    Quat q1(0.5, X), q2(1.1, Vec3d(0, 1, 1)), q3(-0.8, Z);
    EXPECT_TRUE(near(Matrixd::rotate(q1 * q2), Matrixd::rotate(q1) * Matrixd::rotate(q2)));
    EXPECT_TRUE(near((q1 * q2) * v, q2 * (q1 * v)));
    EXPECT_TRUE(near(Matrixd::rotate(0.5, X, 1.1, Vec3d(0, 1, 1), -0.8, Z),
                     Matrixd::rotate(q1) * Matrixd::rotate(q2) * Matrixd::rotate(q3)));

    // setRotate keeps the translation; Quat::set reads the rotation back.
    Matrixd t = Matrixd::translate(4, 5, 6);
    t.setRotate(q2);
    EXPECT_TRUE(near(t, Matrixd::rotate(q2) * Matrixd::translate(4, 5, 6)));
    Quat back;
    back.set(t);
    EXPECT_TRUE(sameRotation(back, q2));

    Quat half;
    // Halfway between no rotation and a quarter turn about Z is an eighth turn about Z.
    half.slerp(0.5, Quat(), Quat(vrn::PI_2, Z));
    EXPECT_TRUE(sameRotation(half, Quat(vrn::PI_4, Z)));
    EXPECT_TRUE(Quat().zeroRotation());
    // An axis of zero length gives no direction to turn about, so the angle of 1.0 is ignored and
    // the result is the identity.
    EXPECT_TRUE(Quat(1.0, Vec3d(0, 0, 0)).zeroRotation());
}

TEST(Matrix, RotateFromOntoTo)
{
    struct Case
    {
        Vec3d from, to;
    };
    // Inputs have mixed lengths because only direction should count. The last three pairs are
    // exactly opposite: their cross product is zero, so the turning axis has to be chosen some
    // other way.
    const std::vector<Case> cases = {
        {X, Y},  {Vec3d(1, 2, 3), Vec3d(-3, 0.5, 1)}, {Vec3d(2, 0, 0), Vec3d(5, 0, 0)},
        {X, -X}, {Vec3d(0, 0, 3), Vec3d(0, 0, -1)},   {Vec3d(1, 1, 1), Vec3d(-1, -1, -1)}};
    for (const Case& c : cases)
    {
        Quat q;
        q.makeRotate(c.from, c.to);
        Vec3d to = c.to;
        to.normalize();
        Vec3d rotated = q * c.from;
        // A rotation keeps the length of from, not that of to, so both sides are brought to unit
        // length first. For opposite vectors any perpendicular axis is correct, so the test checks
        // the outcome and not the quaternion itself.
        EXPECT_TRUE(near(rotated / rotated.length(), to));
        EXPECT_NEAR(q.length(), 1.0, 1e-12);
        EXPECT_TRUE(near(c.from * Matrixd::rotate(c.from, c.to), q * c.from));
    }
    Quat q;
    q.makeRotate(Vec3d(0, 0, 0), X);
    EXPECT_TRUE(q.zeroRotation());
}

TEST(Matrix, DecomposeAndScale)
{
    const Quat r(0.9, Vec3d(1, -1, 2));
    // The negative scale has determinant -8 and mirrors space. A quaternion cannot hold a mirror,
    // so the sign has to come back in the scale factor.
    for (const Vec3d s : {Vec3d(1, 1, 1), Vec3d(2, 3, 0.5), Vec3d(-2, -2, -2)})
    {
        Matrixd m = Matrixd::scale(s) * Matrixd::rotate(r) * Matrixd::translate(1, 2, 3);
        Vec3d t, sc;
        Quat q;
        ASSERT_TRUE(m.decompose(t, q, sc));
        // The product is compared rather than the separate parts, since signs can be split between
        // scale and rotation in more than one way.
        EXPECT_TRUE(near(Matrixd::scale(sc) * Matrixd::rotate(q) * Matrixd::translate(t), m));
        // getScale reports lengths, so a scale of -2 comes back as 2.
        EXPECT_TRUE(near(m.getScale(), Vec3d(std::fabs(s.x()), std::fabs(s.y()), std::fabs(s.z()))));
    }
    Vec3d t, s;
    Quat q;
    // Both failures leave no valid split: a zero scale loses one axis direction, and a perspective
    // matrix has terms that scale, rotation and translation cannot express.
    EXPECT_FALSE(Matrixd::scale(1, 0, 1).decompose(t, q, s));
    EXPECT_FALSE(Matrixd::perspective(45, 1, 1, 10).decompose(t, q, s));

    // Despite the name this matrix is only scaled evenly by 3, with no shear. orthoNormal must
    // drop that scale and keep the translation row.
    Matrixd skewed = Matrixd::scale(3, 3, 3) * Matrixd::rotate(0.5, Y) * Matrixd::translate(1, 1, 1);
    EXPECT_TRUE(near(Matrixd::orthoNormal(skewed), Matrixd::rotate(0.5, Y) * Matrixd::translate(1, 1, 1)));
}

TEST(Matrix, ComparisonAndValidity)
{
    Matrixd a = general(), b = general();
    EXPECT_EQ(a, b);
    // Equality and ordering are exact. A change of 1e-12 is far below the tolerance of near(), yet
    // it must make the matrices unequal and order a before b.
    b(2, 1) += 1e-12;
    EXPECT_NE(a, b);
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_TRUE(Matrixd().isIdentity());
    EXPECT_FALSE(a.isIdentity());
    // One NaN entry is enough to make the whole matrix invalid.
    a(1, 1) = std::nan("");
    EXPECT_FALSE(a.valid());

    vrn::ref_ptr<vrn::RefMatrix> shared = new vrn::RefMatrix(general());
    EXPECT_EQ(*shared, general());
}
