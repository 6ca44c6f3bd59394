/*
 * Checks the factor between 0 and 1 that view-direction sectors give for an eye vector: 1 inside
 * the range, 0 past the fade band, and in between a fall that is linear in the cosine of the
 * angle. Tables of named eye vectors go through a shared helper, with expected values recomputed
 * in double precision from the same angles. Small derived probes expose the stored cosines, so
 * clamping at the ends of the angle range can be tested exactly as well as through the getters.
 * The later tests cover the lobe's rotated frame and the cloning and type checks the sector
 * classes have in common.
 */
#include <vrnSim/Sector.h>

#include <vrn/Math.h>

#include "NotifyCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using vrn::Vec3f;
using namespace vrnSim;

namespace
{

// The setters are defined by the cosines they store; these probes read them.
struct AzimRangeProbe : AzimRange
{
    // Compared exactly below: -1 (the cosine of pi) marks a fade reaching all the way round, and 1
    // (the cosine of 0) a range without width or fade.
    float cosFadeAngle() const { return _cosFadeAngle; }
};

struct ElevationRangeProbe : ElevationRange
{
    // Elevation cosines are taken from +Z, so the lower edge has the larger angle and the smaller
    // cosine.
    float cosMinFadeElevation() const { return _cosMinFadeElevation; }
    // A value of 1 means the upper fade edge has reached the zenith, leaving nothing above it to
    // fade.
    float cosMaxFadeElevation() const { return _cosMaxFadeElevation; }
};

struct ConeProbe : ConeSector
{
    using ConeSector::ConeSector;
    // Cosine of the cone angle plus the fade, where the factor reaches 0.
    float cosAngleFade() const { return _cosAngleFade; }
};

// A direction of the given azimuth (from +Y towards +X) and elevation, scaled.
Vec3f direction(double azimuth, double elevation, double length = 1.0)
{
    // Azimuth 0 gives +Y and pi/2 gives +X, while elevation pi/2 gives +Z whatever the azimuth.
    // The length scales the three components alike, so it must not change a sector's answer.
    return Vec3f(static_cast<float>(length * std::cos(elevation) * std::sin(azimuth)),
                 static_cast<float>(length * std::cos(elevation) * std::cos(azimuth)),
                 static_cast<float>(length * std::sin(elevation)));
}

// The linear fall in the cosine across a band from cos(inner) to cos(outer).
float fall(double angle, double inner, double outer)
{
    // Gives 1 at inner and 0 at outer, without clamping, so the angle has to lie within the band
    // and the two edges must differ in cosine. For 0.55 between 0.5 and 0.6: (0.8525 - 0.8253) /
    // (0.8776 - 0.8253) is about 0.52, not the 0.5 a fall linear in the angle would give.
    return static_cast<float>((std::cos(angle) - std::cos(outer)) / (std::cos(inner) - std::cos(outer)));
}

struct EyeCase
{
    // Printed when the case fails, since the vector alone says little about which region was
    // meant.
    const char* name;
    Vec3f eye;
    float expected;
};

// The default tolerance absorbs the difference between the double-precision expectation and the
// float factor. A failed case does not stop the loop, so one run reports the whole table.
void expectFactors(const Sector& sector, const std::vector<EyeCase>& cases, float tolerance = 1e-4f)
{
    for (const EyeCase& c : cases)
    {
        float factor = sector(c.eye);
        EXPECT_NEAR(factor, c.expected, tolerance) << sector.className() << ": " << c.name;
    }
}

} // namespace

TEST(AzimSector, FactorOverEyeVectors)
{
    // The centre is azimuth 0 and the half-width 0.5, so the factor is 1 up to 0.5 either side and
    // reaches 0 at 0.6.
    vrn::ref_ptr<AzimSector> sector = new AzimSector(-0.5f, 0.5f, 0.1f);
    expectFactors(*sector,
                  {
                      {"centre", Vec3f(0, 1, 0), 1.0f},
                      {"centre, far and raised", Vec3f(0, 10, 40), 1.0f},
                      {"edge of the full band", direction(0.5, 0.0, 3.0), 1.0f},
                      {"fade band, linear in the cosine", direction(0.55, 0.0), fall(0.55, 0.5, 0.6)},
                      {"fade band, other side", direction(-0.55, 0.2), fall(0.55, 0.5, 0.6)},
                      {"beyond the fade", direction(0.7, 0.0), 0.0f},
                      {"behind", Vec3f(0, -1, 0), 0.0f},
                      {"vertical", Vec3f(0, 0, 5), 1.0f},
                      {"zero", Vec3f(0, 0, 0), 1.0f},
                  });
    // A plain number checked apart from fall(), so a mistake in that helper cannot hide. The
    // tolerance is tight enough to tell 0.520 from the 0.5 of a fall linear in the angle.
    EXPECT_NEAR((*sector)(direction(0.55, 0.0)), 0.52f, 0.005f);

    // Given with min > max, the range runs through azimuth 0.
    vrn::ref_ptr<AzimSector> wrapped = new AzimSector(5.5f, 0.5f, 0.0f);
    // The minimum 5.5 is a turn above -0.783, so the range covers -0.783 to 0.5. Azimuth 5.6
    // equals -0.683 and is inside; 5.0 equals -1.283 and is outside. With no fade the factor jumps
    // straight from 1 to 0.
    expectFactors(*wrapped, {
                                {"azimuth 0", Vec3f(0, 1, 0), 1.0f},
                                {"azimuth 6.0", direction(6.0, 0.0), 1.0f},
                                {"azimuth 5.6", direction(5.6, 0.0), 1.0f},
                                {"azimuth 0.45", direction(0.45, 0.0), 1.0f},
                                {"azimuth 1.0", direction(1.0, 0.0), 0.0f},
                                {"azimuth 5.0", direction(5.0, 0.0), 0.0f},
                                {"azimuth pi", Vec3f(0, -1, 0), 0.0f},
                            });

    // Half-width plus fade beyond pi: the fade reaches all the way round.
    vrn::ref_ptr<AzimSector> wide = new AzimSector(-1.0f, 1.0f, 3.0f);
    // The half-width 1 plus the fade 3 makes 4, past pi, so the band ends at pi instead. At
    // azimuth 2 that gives (cos 2 + 1) / (cos 1 + 1), about 0.38, and exactly behind it has just
    // reached 0.
    expectFactors(*wide, {
                             {"opposite", Vec3f(0, -1, 0), 0.0f},
                             {"azimuth 2", direction(2.0, 0.0), fall(2.0, 1.0, vrn::PI)},
                         });
}

TEST(AzimRange, SetAndReadBack)
{
    // Inputs, then what the getter should return. They differ when the minimum is brought below
    // the maximum by whole turns or when the fade is cut.
    struct Case
    {
        float min, max, fade;
        float expectedMin, expectedMax, expectedFade;
        bool fadesAllRound;
    };
    // The fade read back when it reaches all the way round: a full turn stands in for the value
    // given, so 3.0 does not come back as 3.0.
    const float TWO_PI_F = 6.2831855f;
    const Case cases[] = {
        {-0.5f, 0.5f, 0.1f, -0.5f, 0.5f, 0.1f, false},
        {5.5f, 0.5f, 0.0f, 5.5f - TWO_PI_F, 0.5f, 0.0f, false},
        {-0.5f, 0.5f, -1.0f, -0.5f, 0.5f, 0.0f, false}, // a negative fade counts as none
        {-1.0f, 1.0f, 3.0f, -1.0f, 1.0f, TWO_PI_F, true},
        // Many turns down, a turn at a time in single precision: the steps' rounding drifts about
        // 1e-3 from 1000 - 160 turns taken in one go.
        {1000.0f, 0.5f, 0.0f, -5.31057215f, 0.5f, 0.0f, false},
    };
    for (const Case& c : cases)
    {
        // A new range per case, so nothing carries over from the previous row.
        AzimRangeProbe range;
        range.setAzimuthRange(c.min, c.max, c.fade);
        float min = 0, max = 0, fade = 0;
        range.getAzimuthRange(min, max, fade);
        EXPECT_NEAR(min, c.expectedMin, 2e-4f) << c.min;
        EXPECT_NEAR(max, c.expectedMax, 2e-4f) << c.min;
        EXPECT_NEAR(fade, c.expectedFade, 2e-4f) << c.min;
        // Exact equality is meant: the value must be -1 itself, not a cosine close to it, for the
        // fade to count as reaching all round.
        EXPECT_EQ(range.cosFadeAngle() == -1.0f, c.fadesAllRound) << c.min;
    }

    // So large that a turn no longer lowers the minimum: the range ends up of no width at the
    // maximum rather than stepping for ever.
    AzimRangeProbe huge;
    // Floats near 2e8 are 16 apart, so the minimum is one step above the maximum. Taking off 6.28
    // is less than half a step and rounds back to the same number, so a loop waiting for the
    // minimum to drop would not end.
    huge.setAzimuthRange(2.0e8f + 16.0f, 2.0e8f, 0.0f);
    EXPECT_EQ(huge.cosFadeAngle(), 1.0f);

    AzimRangeProbe range;
    range.setAzimuthRange(-0.5f, 0.5f, 0.1f);
    {
        // Non-finite limits must be refused with one warning per call, hence exactly two messages
        // for the two calls.
        vrnTest::NotifyCapture capture(vrn::WARN);
        range.setAzimuthRange(INFINITY, 0.5f, 0.0f); // would otherwise never finish stepping down
        range.setAzimuthRange(0.0f, NAN, 0.0f);
        EXPECT_EQ(capture.messages().size(), 2u);
        EXPECT_TRUE(capture.contains("Warning: vrnSim::AzimRange::setAzimuthRange()"));
    }
    // The refused calls must leave the earlier range whole, not half overwritten.
    float min = 0, max = 0, fade = 0;
    range.getAzimuthRange(min, max, fade);
    EXPECT_NEAR(min, -0.5f, 1e-5f);
    EXPECT_NEAR(max, 0.5f, 1e-5f);
}

TEST(ElevationSector, FactorOverEyeVectors)
{
    // Measured from +Z, the full band runs from pi/2 - 0.5 to pi/2, with fades out to pi/2 - 0.7
    // above and pi/2 + 0.2 below.
    vrn::ref_ptr<ElevationSector> sector = new ElevationSector(0.0f, 0.5f, 0.2f);
    // Elevation e is the angle pi/2 - e from +Z; the expected falls are written in that angle
    // because the fall is linear in its cosine.
    const double halfPi = vrn::PI_2;
    expectFactors(*sector,
                  {
                      {"inside", direction(1.0, 0.25), 1.0f},
                      {"inside, any azimuth", direction(3.0, 0.25, 7.0), 1.0f},
                      {"upper fade", direction(0.0, 0.6), fall(halfPi - 0.6, halfPi - 0.5, halfPi - 0.7)},
                      {"above the fade", direction(0.0, 0.8), 0.0f},
                      {"lower fade", direction(0.0, -0.1), fall(halfPi + 0.1, halfPi, halfPi + 0.2)},
                      {"below the fade", direction(0.0, -0.3), 0.0f},
                      {"straight up", Vec3f(0, 0, 1), 0.0f},
                      {"zero", Vec3f(0, 0, 0), 1.0f},
                  });

    // A band reaching the zenith has no upper fade, so looking straight down gives 1.
    vrn::ref_ptr<ElevationSector> toZenith = new ElevationSector(0.2f, 1.5707964f, 0.3f);
    // The lower fade runs from elevation 0.2 down to -0.1. At 0.1 the factor is (sin 0.1 + sin
    // 0.1) / (sin 0.2 + sin 0.1), about 0.67.
    expectFactors(*toZenith,
                  {
                      {"from straight above", Vec3f(0, 0, 2), 1.0f},
                      {"lower fade", direction(0.0, 0.1), fall(halfPi - 0.1, halfPi - 0.2, halfPi + 0.1)},
                  });
}

TEST(ElevationRange, OrderClampsAndReadBack)
{
    ElevationRangeProbe given;
    given.setElevationRange(-0.5f, 0.5f, 0.1f);
    EXPECT_NEAR(given.getMinElevation(), -0.5f, 1e-5f);
    EXPECT_NEAR(given.getMaxElevation(), 0.5f, 1e-5f);
    // A looser tolerance than for the limits, as the fade comes out of a difference of angles
    // recovered from rounded cosines.
    EXPECT_NEAR(given.getFadeAngle(), 0.1f, 1e-4f);
    // Read back in single precision, against pi/2 as a float. The cosines go through volatiles so
    // that the compiler cannot fold acosf more exactly than the run-time library computes it.
    volatile float cosMax = static_cast<float>(std::cos(vrn::PI_2 - 0.5f));
    volatile float cosMin = static_cast<float>(std::cos(vrn::PI_2 + 0.5f));
    EXPECT_EQ(given.getMaxElevation(), 1.5707964f - acosf(cosMax));
    EXPECT_EQ(given.getMinElevation(), 1.5707964f - acosf(cosMin));

    ElevationRangeProbe swapped;
    // Limits given the wrong way round are put in order, so the factors must equal those of the
    // ordered range exactly, fade bands included.
    swapped.setElevationRange(0.5f, -0.5f, 0.1f);
    for (float elevation = -1.5f; elevation <= 1.5f; elevation += 0.05f)
        EXPECT_EQ(swapped.elevationSector(direction(0.0, elevation)),
                  given.elevationSector(direction(0.0, elevation)));

    ElevationRangeProbe clamped;
    // A minimum of -2 lies below straight down and is brought up to -pi/2.
    clamped.setElevationRange(-2.0f, 0.0f, 0.0f);
    EXPECT_NEAR(clamped.getMinElevation(), -vrn::PI_2, 1e-6);

    // A fade of 2 is cut to pi/2, so the lower fade edge stays just short of straight down.
    ElevationRangeProbe fadeClamped;
    fadeClamped.setElevationRange(0.1f, 0.2f, 2.0f);
    // The minimum 0.1 is 1.4708 from +Z, and adding the cut fade gives 3.0416, still under pi. An
    // uncut fade of 2 would give 3.4708, past pi, where the cosine rises again and the order of
    // the edges breaks down.
    EXPECT_EQ(fadeClamped.cosMinFadeElevation(), cosf(static_cast<float>(vrn::PI_2 - 0.1f + 1.5707964f)));
    // On the upper side 1.3708 from +Z is less than the cut fade, so the edge stops at the zenith
    // with cosine 1.
    EXPECT_EQ(fadeClamped.cosMaxFadeElevation(), 1.0f);

    ElevationRangeProbe reachesTop;
    reachesTop.setElevationRange(0.0f, 1.5707964f, 0.01f);
    EXPECT_EQ(reachesTop.cosMaxFadeElevation(), 1.0f);
    // With the maximum at the zenith the upper edge has no room for a fade, yet the 0.01 must
    // still be reported.
    EXPECT_NEAR(reachesTop.getFadeAngle(), 0.01f, 1e-4f);

    // Starts as a copy of a valid range, to show that a refused call leaves its values alone.
    ElevationRangeProbe unchanged = given;
    {
        vrnTest::NotifyCapture capture(vrn::WARN);
        unchanged.setElevationRange(NAN, 0.2f, 0.1f);
        EXPECT_TRUE(capture.contains("Warning: vrnSim::ElevationRange::setElevationRange()"));
    }
    EXPECT_NEAR(unchanged.getMaxElevation(), 0.5f, 1e-5f);
}

TEST(AzimElevationSector, WeakerFactorWins)
{
    // The arguments are both azimuth limits, both elevation limits, then one fade shared by the
    // two.
    vrn::ref_ptr<AzimElevationSector> sector = new AzimElevationSector(-0.5f, 0.5f, 0.0f, 0.5f, 0.2f);
    const double halfPi = vrn::PI_2;
    const float azimuthFall = fall(0.6, 0.5, 0.7);
    const float elevationFall = fall(halfPi - 0.6, halfPi - 0.5, halfPi - 0.7);
    // The two falls must differ for the "both fading" case to mean anything. Here they are about
    // 0.48 for elevation and 0.54 for azimuth, so the smaller is told apart from the larger and
    // from their product, about 0.26.
    ASSERT_LT(elevationFall, azimuthFall);
    expectFactors(*sector, {
                               {"inside both", direction(0.1, 0.25), 1.0f},
                               {"azimuth outside", direction(3.0, 0.25), 0.0f},
                               {"elevation outside", direction(0.0, 1.0), 0.0f},
                               {"azimuth fade only", direction(0.6, 0.25), azimuthFall},
                               {"elevation fade only", direction(0.0, 0.6), elevationFall},
                               {"both fading", direction(0.6, 0.6), elevationFall},
                               {"azimuth outside, elevation fading", direction(0.8, 0.6), 0.0f},
                           });
}

TEST(ConeSector, FactorAxisAndAngles)
{
    // The axis has length 2 on purpose: it must come back with unit length, or the cosine test
    // against it would be scaled.
    vrn::ref_ptr<ConeProbe> cone = new ConeProbe(Vec3f(0, 0, 2), 0.5f, 0.1f);
    EXPECT_EQ(cone->getAxis(), Vec3f(0, 0, 1));
    EXPECT_NEAR(cone->getAngle(), 0.5f, 1e-6f);
    EXPECT_NEAR(cone->getFadeAngle(), 0.1f, 1e-5f);
    // Cone angles are measured from the axis: elevation pi/2 - a is angle a off +Z.
    const double halfPi = vrn::PI_2;
    expectFactors(*cone, {
                             {"along the axis", Vec3f(0, 0, 3), 1.0f},
                             {"inside", direction(1.0, halfPi - 0.4), 1.0f},
                             {"fade band", direction(2.0, halfPi - 0.55), fall(0.55, 0.5, 0.6)},
                             {"outside", direction(0.0, halfPi - 0.7), 0.0f},
                             {"opposite", Vec3f(0, 0, -1), 0.0f},
                             {"zero", Vec3f(0, 0, 0), 1.0f},
                         });

    cone->setAngle(3.0f, 0.5f);
    // The sum 3.5 exceeds pi and its cosine is stored as it is; unlike the azimuth range, the cone
    // does not replace it by -1.
    EXPECT_EQ(cone->cosAngleFade(), cosf(3.5f));

    // Divided by its length, which rounds differently from scaling by the reciprocal.
    cone->setAxis(Vec3f(0, 4, 5));
    EXPECT_EQ(cone->getAxis(), Vec3f(0, 4, 5) / Vec3f(0, 4, 5).length());

    // A zero axis has no length to divide by, so it has to be kept as zero rather than turn into
    // NaNs.
    cone->setAxis(Vec3f(0, 0, 0));
    EXPECT_EQ(cone->getAxis(), Vec3f(0, 0, 0));

    // The default cone accepts everything, also from straight behind its axis.
    vrn::ref_ptr<ConeSector> open = new ConeSector;
    EXPECT_EQ((*open)(Vec3f(0, 0, -4)), 1.0f);
}

TEST(DirectionalSector, LobeFactor)
{
    // Lobe angles are full widths, so a quarter turn reaches 45 degrees either side: 30 degrees
    // passes and 60 does not.
    const float quarterTurn = static_cast<float>(vrn::PI_2);
    vrn::ref_ptr<DirectionalSector> lobe =
        new DirectionalSector(Vec3f(0, 1, 0), quarterTurn, quarterTurn, 0.0f, 0.0f);
    EXPECT_NEAR(lobe->getHorizLobeAngle(), quarterTurn, 1e-6f);
    expectFactors(*lobe, {
                             {"along the lobe", Vec3f(0, 5, 0), 1.0f},
                             {"30 degrees aside", direction(vrn::inDegrees(30.0), 0.0), 1.0f},
                             {"60 degrees aside", direction(vrn::inDegrees(60.0), 0.0), 0.0f},
                             {"60 degrees up", direction(0.0, vrn::inDegrees(60.0)), 0.0f},
                             {"behind", Vec3f(0, -1, 0), 0.0f},
                         });

    // The fade of 0.2 is added outside the half angle, so both bands run from pi/4 to pi/4 + 0.2
    // and 0.9 lies inside them.
    vrn::ref_ptr<DirectionalSector> fading =
        new DirectionalSector(Vec3f(0, 1, 0), quarterTurn, quarterTurn, 0.0f, 0.2f);
    const double quarter = vrn::PI_4;
    expectFactors(*fading, {
                               {"horizontal fade", direction(0.9, 0.0), fall(0.9, quarter, quarter + 0.2)},
                               {"vertical fade", direction(0.0, 0.9), fall(0.9, quarter, quarter + 0.2)},
                           });
    // Both fading: the product of the two falls, each from its own projection.
    Vec3f both = direction(0.8, 0.8);
    // Cosine of the vertical angle, taken in the YZ plane with x dropped. It is not the elevation:
    // at azimuth and elevation 0.8 the projected angle is about 0.98, because y is shortened by
    // the azimuth.
    float ce = both.y() / std::sqrt(both.z() * both.z() + both.y() * both.y());
    // Cosine of the horizontal angle, taken in the XY plane with z dropped; here that angle is the
    // azimuth, 0.8.
    float ca = both.y() / std::sqrt(both.x() * both.x() + both.y() * both.y());
    float expected =
        fall(std::acos(ce), quarter, quarter + 0.2) * fall(std::acos(ca), quarter, quarter + 0.2);
    // The vertical fall is only about 0.05, near the end of its band. Were the product 0, a sector
    // that simply rejected the vector would pass too.
    ASSERT_GT(expected, 0.0f);
    EXPECT_NEAR((*fading)(both), expected, 1e-4f);

    // A rolled lobe swaps which way is wide: narrow sideways unrolled, narrow upwards rolled.
    vrn::ref_ptr<DirectionalSector> rolled = new DirectionalSector(Vec3f(0, 1, 0), 0.4f, 2.0f, 0.0f, 0.0f);
    // The half angles are 0.2 sideways and 1.0 upwards, so 0.5 fails in the first direction and
    // passes in the second; the quarter-turn roll must exchange the two results.
    EXPECT_EQ((*rolled)(direction(0.5, 0.0)), 0.0f);
    EXPECT_EQ((*rolled)(direction(0.0, 0.5)), 1.0f);
    rolled->setLobeRollAngle(quarterTurn);
    EXPECT_EQ((*rolled)(direction(0.5, 0.0)), 1.0f);
    EXPECT_EQ((*rolled)(direction(0.0, 0.5)), 0.0f);

    // Behind the lobe's vertical plane, the horizontal test takes the reversed vector.
    vrn::ref_ptr<DirectionalSector> wrapsOver =
        new DirectionalSector(Vec3f(0, 1, 0), 2.0f, 5.65f, 0.0f, 0.0f);
    // The vertical angle, about 1.77, is within the half angle 2.825. Reversed, the horizontal
    // projection is (-0.3, 0.2), about 0.98 off the lobe and inside the limit 1.0; unreversed it
    // would be 2.16 and fail. With x = 0.9 the reversed angle is 1.35, outside.
    EXPECT_EQ((*wrapsOver)(Vec3f(0.3f, -0.2f, 1.0f)), 1.0f);
    EXPECT_EQ((*wrapsOver)(Vec3f(0.9f, -0.2f, 1.0f)), 0.0f);

    // Every direction passes the default lobe.
    vrn::ref_ptr<DirectionalSector> open = new DirectionalSector;
    for (const Vec3f& eye : {Vec3f(0, 0, 1), Vec3f(0, 0, -1), Vec3f(1, -2, 0.5f), Vec3f(0, 0, 0)})
        EXPECT_EQ((*open)(eye), 1.0f);
}

TEST(DirectionalSector, LobeFrameAndFadeBookkeeping)
{
    for (const Vec3f& dir : {Vec3f(0, 1, 0), Vec3f(1, 0, 1), Vec3f(-3, 2, -1), Vec3f(0.2f, -4, 0.1f)})
    {
        // Roll turns the frame about the lobe direction itself, so it must not move where that
        // direction lands.
        for (float roll : {0.0f, 0.7f, -2.0f})
        {
            vrn::ref_ptr<DirectionalSector> sector = new DirectionalSector(dir, 1.0f, 1.0f, roll, 0.1f);
            // The matrix has to be a pure rotation taking the direction onto +Y: x and z vanish
            // and y keeps the full length, though the directions are not unit vectors.
            Vec3f lobe = sector->getLocalToLobe() * dir;
            EXPECT_NEAR(lobe.x(), 0.0f, 1e-5f);
            EXPECT_NEAR(lobe.y(), dir.length(), 1e-5f);
            EXPECT_NEAR(lobe.z(), 0.0f, 1e-5f);
            // The direction is returned as given, not normalized, hence the exact comparison.
            EXPECT_EQ(sector->getDirection(), dir);
        }
    }
    // For a level direction the lobe's vertical axis is the local +Z and its horizontal axis lies
    // to the right when looking along the lobe.
    vrn::ref_ptr<DirectionalSector> east = new DirectionalSector(Vec3f(1, 0, 0), 1.0f, 1.0f, 0.0f);
    Vec3f up = east->getLocalToLobe() * Vec3f(0, 0, 1);
    // Looking along +X with +Z up, the right-hand side is -Y, which must land on the lobe's +X.
    Vec3f right = east->getLocalToLobe() * Vec3f(0, -1, 0);
    EXPECT_NEAR(up.z(), 1.0f, 1e-6f);
    EXPECT_NEAR(right.x(), 1.0f, 1e-6f);

    vrn::ref_ptr<DirectionalSector> sector = new DirectionalSector(Vec3f(0, 1, 0), 1.0f, 1.0f, 0.0f, 0.2f);
    EXPECT_NEAR(sector->getFadeAngle(), 0.2f, 1e-5f);
    // The half angle drops from 0.5 to 0.2 while the fade edge stays at 0.7, so the fade reads
    // 0.5. Set the fade after the lobe angles to get the intended band.
    sector->setHorizLobeAngle(0.4f);
    // The fade cosines stay where they were, so the reported fade grows by the narrowing.
    EXPECT_NEAR(sector->getFadeAngle(), 0.5f, 1e-5f);
    sector->setFadeAngle(0.2f);
    EXPECT_NEAR(sector->getFadeAngle(), 0.2f, 1e-5f);
    // The half angle 0.2 plus 3.0 would pass pi, so the edge stops there and the fade reads pi -
    // 0.2.
    sector->setFadeAngle(3.0f);
    EXPECT_NEAR(sector->getFadeAngle(), vrn::PI - 0.2, 1e-5);
}

TEST(Sector, ObjectProtocol)
{
    std::vector<vrn::ref_ptr<Sector>> sectors = {
        new AzimSector(-0.5f, 0.5f, 0.1f), new ElevationSector(0.0f, 0.5f, 0.2f),
        new AzimElevationSector(-0.5f, 0.5f, 0.0f, 0.5f, 0.2f), new ConeSector(Vec3f(0, 1, 1), 0.5f, 0.1f),
        new DirectionalSector(Vec3f(1, 1, 0), 0.8f, 0.6f, 0.3f, 0.1f)};
    // Indexed in step with the sectors above; a new sector needs its name at the same position.
    const char* names[] = {"AzimSector", "ElevationSector", "AzimElevationSector", "ConeSector",
                           "DirectionalSector"};
    const std::vector<Vec3f> eyes = {Vec3f(0, 1, 0),       Vec3f(0.3f, 1, 0.2f), Vec3f(0.6f, 0.7f, 0.5f),
                                     Vec3f(0.7f, 0.7f, 0), Vec3f(0, 0.5f, 0.5f), Vec3f(-1, -1, -1)};
    for (std::size_t i = 0; i < sectors.size(); ++i)
    {
        const Sector& sector = *sectors[i];
        EXPECT_STREQ(sector.className(), names[i]);
        EXPECT_STREQ(sector.libraryName(), "vrnSim");

        // A clone must carry the parameters over and so give identical factors, while cloneType
        // yields a default object that accepts these eyes with 1.
        vrn::ref_ptr<Sector> copy = static_cast<Sector*>(sector.clone(vrn::CopyOp()));
        vrn::ref_ptr<Sector> fresh = static_cast<Sector*>(sector.cloneType());
        EXPECT_STREQ(copy->className(), names[i]);
        EXPECT_STREQ(fresh->className(), names[i]);
        for (const Vec3f& eye : eyes)
        {
            EXPECT_EQ((*copy)(eye), sector(eye)) << names[i];
            EXPECT_EQ((*fresh)(eye), 1.0f) << names[i];
        }

        // Compares each pair in both orders, so a combined azimuth and elevation sector must not
        // pass for either of the simpler kinds.
        for (std::size_t j = 0; j < sectors.size(); ++j)
            EXPECT_EQ(sector.isSameKindAs(sectors[j].get()), i == j) << names[i] << " vs " << names[j];
        EXPECT_TRUE(sector.isSameKindAs(copy.get()));
        EXPECT_FALSE(sector.isSameKindAs(nullptr));
    }
}
