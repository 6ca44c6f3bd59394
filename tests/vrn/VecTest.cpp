/*
 * Checks the arithmetic, ordering, conversion and memory layout of the vector types, together with
 * the scalar math helpers. Layout is checked at compile time, the rest by comparing small worked
 * values. Between two float vectors * is the dot product and ^ the cross product, while * with a
 * scalar scales. Signed byte vectors wrap on overflow, whereas unsigned byte colours clamp when
 * scaled.
 */
#include <vrn/Math.h>
#include <vrn/Vec2b.h>
#include <vrn/Vec2d.h>
#include <vrn/Vec2f.h>
#include <vrn/Vec2s.h>
#include <vrn/Vec3b.h>
#include <vrn/Vec3d.h>
#include <vrn/Vec3f.h>
#include <vrn/Vec4b.h>
#include <vrn/Vec4d.h>
#include <vrn/Vec4f.h>
#include <vrn/Vec4s.h>
#include <vrn/Vec4ub.h>

#include <gtest/gtest.h>

#include <map>
#include <type_traits>

using namespace vrn;

// Vectors sit in packed arrays handed straight to GL.
static_assert(std::is_trivially_copyable<Vec2f>::value && std::is_trivially_copyable<Vec3f>::value &&
                  std::is_trivially_copyable<Vec4f>::value && std::is_trivially_copyable<Vec2d>::value &&
                  std::is_trivially_copyable<Vec3d>::value && std::is_trivially_copyable<Vec4d>::value &&
                  std::is_trivially_copyable<Vec4ub>::value,
              "vectors must be plain values");
// Padding would shift the elements after the first in an array that is read as a run of plain
// components.
static_assert(sizeof(Vec3f) == 3 * sizeof(float) && sizeof(Vec4d) == 4 * sizeof(double) &&
                  sizeof(Vec4ub) == 4,
              "vectors must be packed");
// A virtual function would add a hidden pointer to each vector and break both the size and the
// plain copying.
static_assert(!std::is_polymorphic<Vec3f>::value && !std::is_polymorphic<Vec4d>::value, "no virtuals");

TEST(Vec, ArithmeticDotAndCross)
{
    Vec3f a(1, 2, 3), b(-2, 0.5f, 4);
    EXPECT_EQ(a + b, Vec3f(-1, 2.5f, 7));
    EXPECT_EQ(a - b, Vec3f(3, 1.5f, -1));
    EXPECT_EQ(-a, Vec3f(-1, -2, -3));
    EXPECT_EQ(a * 2.0f, Vec3f(2, 4, 6));
    EXPECT_EQ(a / 2.0f, Vec3f(0.5f, 1, 1.5f));
    EXPECT_FLOAT_EQ(a * b, -2 + 1 + 12);
    // Right-handed cross product.
    EXPECT_EQ(Vec3f(1, 0, 0) ^ Vec3f(0, 1, 0), Vec3f(0, 0, 1));
    EXPECT_EQ(Vec3d(0, 1, 0) ^ Vec3d(0, 0, 1), Vec3d(1, 0, 0));
    // The cross product is perpendicular to its operands: (6.5, -10, 4.5) dot (1, 2, 3) = 6.5 - 20
    // + 13.5 = 0. The parentheses are needed because ^ binds more loosely than *.
    EXPECT_FLOAT_EQ((a ^ b) * a, 0.0f);

    // The values are small multiples of a half, which floats hold exactly, so undoing an operation
    // gives back b without a tolerance.
    Vec3f c = a;
    c += b;
    c -= a;
    EXPECT_EQ(c, b);
    c *= 3.0f;
    c /= 3.0f;
    EXPECT_EQ(c, b);
    EXPECT_EQ(componentMultiply(a, b), Vec3f(-2, 1, 12));
    EXPECT_EQ(componentDivide(Vec4f(2, 4, 6, 8), Vec4f(2, 2, 3, 4)), Vec4f(1, 2, 2, 2));

    Vec4f colour(Vec3f(0.1f, 0.2f, 0.3f), 0.5f);
    EXPECT_FLOAT_EQ(colour.r(), 0.1f);
    EXPECT_FLOAT_EQ(colour.a(), 0.5f);
    // The accessor returns a reference, so the write shows up under index 1.
    colour.g() = 0.9f;
    EXPECT_FLOAT_EQ(colour[1], 0.9f);
    EXPECT_FLOAT_EQ(Vec2d(3, 4).length(), 5.0);
}

TEST(Vec, NormalizeReturnsOldLengthAndLeavesZeroAlone)
{
    Vec3d v(0, 3, 4);
    EXPECT_DOUBLE_EQ(v.normalize(), 5.0);
    EXPECT_DOUBLE_EQ(v.length(), 1.0);
    // 0.6 and 0.8 have no exact binary form, so the distance between the vectors is checked, not
    // equality.
    EXPECT_NEAR((v - Vec3d(0, 0.6, 0.8)).length(), 0.0, 1e-15);

    Vec3f zero;
    // A zero vector has no direction. Dividing by its length would give NaN, so it stays as it is
    // and the 0 tells the caller.
    EXPECT_EQ(zero.normalize(), 0.0f);
    EXPECT_EQ(zero, Vec3f(0, 0, 0));
    EXPECT_FALSE(zero.isNaN());

    Vec4f q(1, 1, 1, 1);
    // The fourth component takes part: the length is the square root of 4, and each component
    // becomes 0.5.
    EXPECT_FLOAT_EQ(q.normalize(), 2.0f);
    EXPECT_FLOAT_EQ(q.length2(), 1.0f);
}

TEST(Vec, LexicographicOrderAndValidity)
{
    struct Case
    {
        Vec3f a, b;
        bool less;
    };
    // The first component that differs decides, whatever follows it. Equal vectors are not less
    // than each other, which an ordered map needs to recognise a key.
    const Case cases[] = {{Vec3f(0, 9, 9), Vec3f(1, 0, 0), true},
                          {Vec3f(1, 0, 9), Vec3f(1, 1, 0), true},
                          {Vec3f(1, 1, 0), Vec3f(1, 1, 1), true},
                          {Vec3f(1, 1, 1), Vec3f(1, 1, 1), false},
                          {Vec3f(2, 0, 0), Vec3f(1, 9, 9), false}};
    for (const Case& c : cases)
        EXPECT_EQ(c.a < c.b, c.less) << c.a.x() << c.a.y() << c.a.z();

    std::map<Vec4ub, int> byColour;
    byColour[Vec4ub(1, 2, 3, 4)] = 1;
    // Differs from the first key only in the last component; if that were not compared, the two
    // would share one entry.
    byColour[Vec4ub(1, 2, 3, 5)] = 2;
    EXPECT_EQ(byColour.size(), 2u);

    // One NaN component is enough to make the whole vector invalid.
    Vec3d bad(0, std::nan(""), 0);
    EXPECT_TRUE(bad.isNaN());
    EXPECT_FALSE(bad.valid());
    EXPECT_TRUE(Vec4f(1, 2, 3, 4).valid());
}

TEST(Vec, FloatAndDoubleConvertBothWays)
{
    Vec3d d = Vec3f(1.5f, -2, 3);
    EXPECT_EQ(d, Vec3d(1.5, -2, 3));
    Vec3f f = Vec3d(0.1, 0.2, 0.3);
    EXPECT_EQ(f, Vec3f(0.1f, 0.2f, 0.3f));
    Vec2d d2 = Vec2f(1, 2);
    Vec2f f2 = d2;
    EXPECT_EQ(f2, Vec2f(1, 2));
    Vec4d d4 = Vec4f(1, 2, 3, 4);
    Vec4f f4 = d4;
    EXPECT_EQ(f4, Vec4f(1, 2, 3, 4));
    // Mixed arithmetic takes the left operand's precision.
    Vec3d sum = Vec3d(1e-9, 0, 0) + Vec3f(1, 0, 0);
    // In float, 1 + 1e-9 rounds back to 1, so this value shows that the sum was made in double.
    EXPECT_DOUBLE_EQ(sum.x(), 1.0 + 1e-9);
}

TEST(Vec, ByteColoursScaleWithClamping)
{
    Vec4ub c(100, 200, 0, 255);
    // 255 * 0.5 = 127.5 is cut down to 127, not rounded up.
    EXPECT_EQ(c * 0.5f, Vec4ub(50, 100, 0, 127));
    // 200 * 2 = 400 stops at 255; without the clamp it would wrap to 144.
    EXPECT_EQ(c * 2.0f, Vec4ub(200, 255, 0, 255));
    EXPECT_EQ(c * -1.0f, Vec4ub(0, 0, 0, 0));
    EXPECT_EQ(c / 2.0f, Vec4ub(50, 100, 0, 127));
    EXPECT_EQ(c.r(), 100);
    EXPECT_EQ(c.a(), 255);
}

TEST(Math, ScalarHelpers)
{
    EXPECT_DOUBLE_EQ(inDegrees(180.0), PI);
    EXPECT_DOUBLE_EQ(DegreesToRadians(90.0), PI_2);
    EXPECT_DOUBLE_EQ(RadiansToDegrees(PI_4), 45.0);
    EXPECT_EQ(clampTo(5, 0, 3), 3);
    EXPECT_EQ(clampTo(-5, 0, 3), 0);
    EXPECT_EQ(clampBetween(2.5, 0.0, 3.0), 2.5);
    EXPECT_EQ(sign(-0.1), -1.0);
    EXPECT_EQ(sign(0.0), 0.0);
    EXPECT_EQ(sign(7), 1);
    EXPECT_EQ(square(-3), 9);
    EXPECT_EQ(minimum(2, 3), 2);
    EXPECT_EQ(maximum(2.0f, 3.0f), 3.0f);
    // Without a third argument the tolerance lies between 5e-7 and 2e-6. Passing one replaces it,
    // as the 0.1 below does.
    EXPECT_TRUE(equivalent(1.0, 1.0 + 5e-7));
    EXPECT_FALSE(equivalent(1.0, 1.0 + 2e-6));
    EXPECT_TRUE(equivalent(1.0, 1.05, 0.1));
    EXPECT_TRUE(vrn::isNaN(std::nan("")));
    EXPECT_FALSE(vrn::isNaN(1.0f));
}

TEST(VecInteger, PackedWrappingValuesForByteAndShortArrays)
{
    static_assert(sizeof(vrn::Vec3b) == 3 && sizeof(vrn::Vec4s) == 8, "packed as GL reads them");
    static_assert(std::is_trivially_copyable<vrn::Vec2b>::value, "plain values");
    const vrn::Vec3b a(120, -5, 7), b(10, 5, -7);
    // 120 + 10 = 130 does not fit in a signed byte and becomes 130 - 256 = -126.
    EXPECT_EQ(a + b, vrn::Vec3b(-126, 0, 0)); // wraps as signed char does
    EXPECT_EQ(-a, vrn::Vec3b(-120, 5, -7));
    EXPECT_EQ(vrn::Vec4s(7, -9, 100, 3) / 2, vrn::Vec4s(3, -4, 50, 1)); // truncates towards zero
    EXPECT_TRUE(vrn::Vec2s(1, 2) < vrn::Vec2s(1, 3));
    EXPECT_FALSE(vrn::Vec2s(1, 3) < vrn::Vec2s(1, 3));
    vrn::Vec4b c;
    c.set(1, 2, 3, 4);
    EXPECT_EQ(c.w(), 4);
    EXPECT_EQ(vrn::Vec2b().x(), 0);
}
