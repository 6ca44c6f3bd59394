/*
 * Turns the angles that describe azimuth, elevation, cone and lobe sectors into stored cosines,
 * and turns them back with acosf for the getters. A cosine falls steadily from 0 to pi, so a wider
 * angle has a smaller cosine, and several fade limits are pinned to -1 or 1 where the widened
 * angle would leave that interval. The combined sector classes only pass their arguments on to the
 * range setters. DirectionalSector also keeps a rotation matrix, which it rebuilds whenever its
 * direction or roll changes. Since the getters work from rounded cosines, they can return slightly
 * different angles from those set.
 */
#include <vrnSim/Sector.h>

#include <vrn/Math.h>
#include <vrn/Notify.h>
#include <vrn/Quat.h>

#include <cmath>

namespace vrnSim
{

namespace
{

// 2 pi and pi/2 as the single-precision values the ranges are stored against.
constexpr float TWO_PI_F = static_cast<float>(vrn::TWO_PI);
constexpr float HALF_PI_F = static_cast<float>(vrn::PI_2);

// Beyond this many turns below the maximum, a minimum azimuth is brought down in one jump.
const double MAX_STEPPED_TURNS = 4096.0;

static_assert(TWO_PI_F == 6.2831855f && HALF_PI_F == 1.5707964f, "the stored ranges depend on these values");

} // namespace

// ---- AzimRange -------------------------------------------------------------------------------------

void AzimRange::setAzimuthRange(float minAzimuth, float maxAzimuth, float fadeAngle)
{
    // Runs before any member is written, so a refused call leaves the old range whole. An infinite
    // fade is let through: a positive one ends in the -1 branch below and a negative one becomes
    // 0.
    if (!std::isfinite(minAzimuth) || !std::isfinite(maxAzimuth) || std::isnan(fadeAngle))
    {
        if (vrn::isNotifyEnabled(vrn::WARN))
            vrn::notify(vrn::WARN) << "Warning: vrnSim::AzimRange::setAzimuthRange(): azimuths " << minAzimuth
                                   << ", " << maxAzimuth << " and fade " << fadeAngle
                                   << " are not all numbers, range left unchanged." << std::endl;
        return;
    }

    // The minimum comes down a turn at a time in single precision; the rounding of those steps is
    // part of the stored range, so they are taken one by one. Only a minimum so many turns off that
    // stepping would take very long jumps most of the way first. Where the numbers are so large
    // that a turn no longer lowers them, the range shrinks to the maximum instead of never ending.
    if (minAzimuth > maxAzimuth)
    {
        // Two turns are held back so that the single-precision steps below still finish the job. A
        // minimum 5000.5 turns too high gives 4998 here, the jump leaves about 2.5 turns, and the
        // loop takes three more steps.
        double turns = std::floor((static_cast<double>(minAzimuth) - maxAzimuth) / TWO_PI_F) - 2.0;
        if (turns > MAX_STEPPED_TURNS) minAzimuth = static_cast<float>(minAzimuth - turns * TWO_PI_F);
        // For a minimum of 6 and a maximum of 1, one step gives about -0.283 and the loop stops,
        // so the range runs from -0.283 to 1 through zero.
        while (minAzimuth > maxAzimuth)
        {
            float lowered = minAzimuth - TWO_PI_F;
            // From 2^27, about 134 million, neighbouring floats are 16 apart, so taking 6.28 away
            // rounds back to the same number and the loop would never end.
            if (!(lowered < minAzimuth))
            {
                minAzimuth = maxAzimuth;
                break;
            }
            minAzimuth = lowered;
        }
    }

    float centre = (minAzimuth + maxAzimuth) * 0.5f;
    // Keeping both cosine and sine of the centre lets atan2f find it again in any quadrant; the
    // cosine alone would lose the sign.
    _cosAzim = cosf(centre);
    _sinAzim = sinf(centre);

    // Not negative, because the minimum is no longer above the maximum. For ranges up to a full
    // turn it lies between 0 and pi, where acosf can recover it from the cosine.
    float halfWidth = (maxAzimuth - minAzimuth) * 0.5f;
    _cosAngle = cosf(halfWidth);

    if (fadeAngle < 0.0f) fadeAngle = 0.0f;
    // Past pi the cosine rises again, and a wider fade would read as a narrower one: a half width
    // of 2.5 with a fade of 1 gives 3.5, whose cosine is also that of about 2.78. Such fades are
    // stored as -1, the cosine of pi.
    if (static_cast<double>(halfWidth) + static_cast<double>(fadeAngle) > vrn::PI)
        _cosFadeAngle = -1.0f;
    else
        _cosFadeAngle = cosf(halfWidth + fadeAngle);
}

// The centre comes back between -pi and pi, so the limits may differ from those set by a whole
// turn: 3 to 4 returns as about -3.28 to -2.28. A fade limit of -1 no longer tells how large the
// fade was, so a full turn is reported, which gives -1 again when passed to setAzimuthRange.
void AzimRange::getAzimuthRange(float& minAzimuth, float& maxAzimuth, float& fadeAngle) const
{
    float centre = atan2f(_sinAzim, _cosAzim);
    float halfWidth = acosf(_cosAngle);
    minAzimuth = centre - halfWidth;
    maxAzimuth = centre + halfWidth;
    if (_cosFadeAngle == -1.0f)
        fadeAngle = TWO_PI_F;
    else
        fadeAngle = acosf(_cosFadeAngle) - halfWidth;
}

// ---- ElevationRange --------------------------------------------------------------------------------

void ElevationRange::setElevationRange(float minElevation, float maxElevation, float fadeAngle)
{
    // Only NaN is refused; infinite values are brought into range by the clamping below.
    if (std::isnan(minElevation) || std::isnan(maxElevation) || std::isnan(fadeAngle))
    {
        if (vrn::isNotifyEnabled(vrn::WARN))
            vrn::notify(vrn::WARN) << "Warning: vrnSim::ElevationRange::setElevationRange(): elevations "
                                   << minElevation << ", " << maxElevation << " and fade " << fadeAngle
                                   << " are not all numbers, range left unchanged." << std::endl;
        return;
    }

    // Limits in the wrong order are swapped, not wrapped by a turn as azimuths are, because
    // elevation does not run round in a circle.
    if (minElevation > maxElevation)
    {
        float swap = minElevation;
        minElevation = maxElevation;
        maxElevation = swap;
    }
    minElevation = vrn::clampTo(minElevation, -HALF_PI_F, HALF_PI_F);
    maxElevation = vrn::clampTo(maxElevation, -HALF_PI_F, HALF_PI_F);
    fadeAngle = vrn::clampTo(fadeAngle, 0.0f, HALF_PI_F);

    // Elevations are stored as the cosine of the angle down from straight up, which is the sine of
    // the elevation: -1 at -pi/2, 0 at the horizon and 1 at pi/2. A higher elevation therefore has
    // the larger cosine.
    _cosMinElevation = static_cast<float>(std::cos(vrn::PI_2 - minElevation));
    _cosMaxElevation = static_cast<float>(std::cos(vrn::PI_2 - maxElevation));

    float lowerFade = static_cast<float>(vrn::PI_2 - minElevation + fadeAngle);
    // The lower fade may reach straight down but not pass it. A minimum of -1.2 with a fade of 0.5
    // gives about 3.27, more than pi, so the limit becomes -1.
    _cosMinFadeElevation = lowerFade >= vrn::PI ? -1.0f : cosf(lowerFade);

    float upperFade = static_cast<float>(vrn::PI_2 - maxElevation - fadeAngle);
    // The same stop at straight up: a maximum of 1.4 with a fade of 0.5 gives about -0.33, so the
    // limit becomes 1. Without the stop, cosf would treat the negative angle as its positive
    // mirror image.
    _cosMaxFadeElevation = upperFade <= 0.0f ? 1.0f : cosf(upperFade);
}

float ElevationRange::getMinElevation() const
{
    return HALF_PI_F - acosf(_cosMinElevation);
}

float ElevationRange::getMaxElevation() const
{
    return HALF_PI_F - acosf(_cosMaxElevation);
}

// The fade is read from whichever limit was not pinned, the lower one first, as a pinned limit no
// longer holds the full fade. When both are pinned the result is 0.
float ElevationRange::getFadeAngle() const
{
    if (_cosMinFadeElevation != -1.0f) return acosf(_cosMinFadeElevation) - acosf(_cosMinElevation);
    if (_cosMaxFadeElevation == 1.0f) return 0.0f;
    return (HALF_PI_F - acosf(_cosMaxFadeElevation)) - getMaxElevation();
}

// ---- AzimSector, ElevationSector, AzimElevationSector ---------------------------------------------

AzimSector::AzimSector(float minAzimuth, float maxAzimuth, float fadeAngle)
{
    setAzimuthRange(minAzimuth, maxAzimuth, fadeAngle);
}

ElevationSector::ElevationSector(float minElevation, float maxElevation, float fadeAngle)
{
    setElevationRange(minElevation, maxElevation, fadeAngle);
}

AzimElevationSector::AzimElevationSector(float minAzimuth, float maxAzimuth, float minElevation,
                                         float maxElevation, float fadeAngle)
{
    setAzimuthRange(minAzimuth, maxAzimuth, fadeAngle);
    setElevationRange(minElevation, maxElevation, fadeAngle);
}

// ---- ConeSector ------------------------------------------------------------------------------------

ConeSector::ConeSector(const vrn::Vec3f& axis, float angle, float fadeAngle) : ConeSector()
{
    setAxis(axis);
    setAngle(angle, fadeAngle);
}

void ConeSector::setAxis(const vrn::Vec3f& axis)
{
    float length = axis.length();
    // A zero axis is stored as it is, since dividing by its length would fill it with NaN.
    _axis = length > 0.0f ? axis / length : axis;
}

void ConeSector::setAngle(float angle, float fadeAngle)
{
    // The angle is used whole, whereas DirectionalSector halves its lobe angles. Both cosines are
    // written together because getFadeAngle takes the difference of the two.
    _cosAngle = cosf(angle);
    _cosAngleFade = cosf(angle + fadeAngle);
}

float ConeSector::getAngle() const
{
    return acosf(_cosAngle);
}

float ConeSector::getFadeAngle() const
{
    return acosf(_cosAngleFade) - acosf(_cosAngle);
}

// ---- DirectionalSector -----------------------------------------------------------------------------

DirectionalSector::DirectionalSector()
    : _direction(0.0f, 0.0f, 1.0f), _rollAngle(0.0f), _cosHorizAngle(-1.0f), _cosVertAngle(-1.0f),
      _cosHorizFadeAngle(-1.0f), _cosVertFadeAngle(-1.0f)
{
    // Needs _direction and _rollAngle, which the initialiser list has already set. The cosines of
    // -1 there stand for half angles of pi, so the lobe starts fully open both ways.
    computeMatrix();
}

DirectionalSector::DirectionalSector(const vrn::Vec3f& direction, float horizLobeAngle, float vertLobeAngle,
                                     float lobeRollAngle, float fadeAngle)
    : DirectionalSector()
{
    setDirection(direction);
    setHorizLobeAngle(horizLobeAngle);
    setVertLobeAngle(vertLobeAngle);
    setLobeRollAngle(lobeRollAngle);
    // Has to follow the two lobe angles: it widens the half angles already stored, and the lobe
    // setters do not update the fade cosines.
    setFadeAngle(fadeAngle);
}

DirectionalSector::DirectionalSector(const DirectionalSector& sector, const vrn::CopyOp& copyop)
    : Sector(sector, copyop), _direction(sector._direction), _rollAngle(sector._rollAngle),
      _localToLobe(sector._localToLobe), _cosHorizAngle(sector._cosHorizAngle),
      _cosVertAngle(sector._cosVertAngle), _cosHorizFadeAngle(sector._cosHorizFadeAngle),
      _cosVertFadeAngle(sector._cosVertFadeAngle)
{
}

void DirectionalSector::setDirection(const vrn::Vec3f& direction)
{
    _direction = direction;
    computeMatrix();
}

// The full lobe width is given and half of it stored, so pi/2 becomes the cosine of pi/4, about
// 0.707. Widths from 0 to a full turn keep the half angle where acosf can undo it.
void DirectionalSector::setHorizLobeAngle(float angle)
{
    _cosHorizAngle = static_cast<float>(std::cos(angle * 0.5));
}

float DirectionalSector::getHorizLobeAngle() const
{
    return acosf(_cosHorizAngle) * 2.0f;
}

void DirectionalSector::setVertLobeAngle(float angle)
{
    _cosVertAngle = static_cast<float>(std::cos(angle * 0.5));
}

float DirectionalSector::getVertLobeAngle() const
{
    return acosf(_cosVertAngle) * 2.0f;
}

void DirectionalSector::setLobeRollAngle(float angle)
{
    _rollAngle = angle;
    computeMatrix();
}

// Adds the fade to each stored half angle and pins the limit to -1 once the sum passes pi. For a
// lobe of pi/2 and a fade of 0.2 the sum is about 0.985 and the stored cosine about 0.55.
void DirectionalSector::setFadeAngle(float angle)
{
    float horiz = acosf(_cosHorizAngle);
    _cosHorizFadeAngle =
        static_cast<double>(horiz) + static_cast<double>(angle) > vrn::PI ? -1.0f : cosf(horiz + angle);
    float vert = acosf(_cosVertAngle);
    _cosVertFadeAngle =
        static_cast<double>(vert) + static_cast<double>(angle) > vrn::PI ? -1.0f : cosf(vert + angle);
}

// Reads the horizontal pair only. If that limit was pinned to -1, the result is what remains from
// the half angle up to pi, not the fade that was set.
float DirectionalSector::getFadeAngle() const
{
    return acosf(_cosHorizFadeAngle) - acosf(_cosHorizAngle);
}

void DirectionalSector::computeMatrix()
{
    // Heading is measured from +Y towards +X, so (1, 0, 0) gives pi/2, and straight up gives
    // heading 0 and elevation pi/2. Only ratios of components matter to atan2f, so the direction
    // need not have unit length.
    float heading = atan2f(_direction.x(), _direction.y());
    float elevation =
        atan2f(_direction.z(), sqrtf(_direction.x() * _direction.x() + _direction.y() * _direction.y()));

    // Applied to columns: turn the heading onto +Y about Z, lift the elevation onto the XY plane
    // about X, then undo the roll about the lobe direction.
    _localToLobe.setRotate(vrn::Quat(heading, vrn::Vec3d(0.0, 0.0, -1.0)));
    // Both calls build on the rotation set just before, and rotations do not commute, so the three
    // steps must keep this order.
    _localToLobe.preMultRotate(vrn::Quat(elevation, vrn::Vec3d(1.0, 0.0, 0.0)));
    _localToLobe.preMultRotate(vrn::Quat(_rollAngle, vrn::Vec3d(0.0, 1.0, 0.0)));
}

} // namespace vrnSim
