#pragma once

#include <vrnSim/Export.h>

#include <vrn/Math.h>
#include <vrn/Matrixd.h>
#include <vrn/Object.h>
#include <vrn/Vec3f.h>

#include <cmath>

namespace vrnSim
{

// Sectors make a light point's brightness depend on where it is seen from. Each is a function
// object: given the eye vector (eye position minus light position, in the local frame of the node
// holding the light; it need not be unit length) it returns a factor in [0, 1]. The factor is 1
// inside the sector, 0 outside, and falls linearly in the cosine of the angle across the fade band
// at the edge. Angles are radians; azimuth runs from +Y towards +X (the direction (x, y, .) has
// azimuth atan2(x, y)), elevation is measured up from the XY plane with +Z up.
//
// For the azimuth, elevation and cone tests an eye vector of zero length (the eye at the light) and
// an eye exactly on the edge of a fade band of zero width count as inside.

namespace SectorUtils
{
// Where a fade band is entered, the linear fall in the cosine. A zero denominator means the eye is
// at the light or exactly on the edge of a band of no width, both taken as inside; anything else
// that is not a number (an eye vector of NaNs) is taken as outside.
inline float fadeFactor(float numerator, float denominator)
{
    if (denominator == 0.0f) return 1.0f;
    float factor = numerator / denominator;
    if (!(factor == factor)) return 0.0f;
    return vrn::clampTo(factor, 0.0f, 1.0f);
}
} // namespace SectorUtils

/// The abstract base of all sectors. Derive from it, implement operator() and use VRN_OBJECT(vrnSim, Name).
class VRNSIM_EXPORT Sector : public vrn::Object
{
public:
    Sector() = default;
    Sector(const Sector& sector, const vrn::CopyOp& copyop = vrn::CopyOp()) : vrn::Object(sector, copyop) {}

    // cloneType() and clone() stay pure: only concrete sectors make copies.
    bool isSameKindAs(const vrn::Object* obj) const override
    {
        return dynamic_cast<const Sector*>(obj) != nullptr;
    }
    const char* libraryName() const override { return "vrnSim"; }
    const char* className() const override { return "Sector"; }

    /// The intensity factor in [0, 1] for the given eye vector.
    virtual float operator()(const vrn::Vec3f& eyeLocal) const = 0;

protected:
    ~Sector() override = default;
};

/// An azimuth range test for mixing into sectors: full intensity within half the width of the
/// centre azimuth, fading over the fade angle beyond. The defaults accept every direction. A range
/// through azimuth 0 is given with min > max (min 5.5, max 0.5).
class VRNSIM_EXPORT AzimRange
{
public:
    AzimRange() : _cosAzim(1.0f), _sinAzim(0.0f), _cosAngle(-1.0f), _cosFadeAngle(-1.0f) {}

    /// A negative fade counts as 0; a half-width plus fade beyond pi fades all the way round. An
    /// azimuth that is not finite leaves the range unchanged, with a warning.
    void setAzimuthRange(float minAzimuth, float maxAzimuth, float fadeAngle);
    /// Reads back the centre plus and minus the half-width; a fade reaching all the way round comes
    /// back as 2 pi.
    void getAzimuthRange(float& minAzimuth, float& maxAzimuth, float& fadeAngle) const;

    /// The azimuth factor; a vertical eye vector gives 1.
    float azimSector(const vrn::Vec3f& eyeLocal) const;

protected:
    float _cosAzim;
    float _sinAzim;
    float _cosAngle;
    float _cosFadeAngle;
};

/// An elevation band test for mixing into sectors. The cosines are of angles from +Z, that is the
/// sines of the elevations. The defaults accept every direction.
class VRNSIM_EXPORT ElevationRange
{
public:
    ElevationRange()
        : _cosMinElevation(-1.0f), _cosMinFadeElevation(-1.0f), _cosMaxElevation(1.0f),
          _cosMaxFadeElevation(1.0f)
    {
    }

    /// min and max may come in either order; both are clamped to [-pi/2, pi/2] and the fade to
    /// [0, pi/2]. A value that is not a number leaves the band unchanged, with a warning.
    void setElevationRange(float minElevation, float maxElevation, float fadeAngle);
    float getMinElevation() const;
    float getMaxElevation() const;
    float getFadeAngle() const;

    float elevationSector(const vrn::Vec3f& eyeLocal) const;

protected:
    float _cosMinElevation;
    float _cosMinFadeElevation;
    float _cosMaxElevation;
    float _cosMaxFadeElevation;
};

/// A sector bounded in azimuth only.
class VRNSIM_EXPORT AzimSector : public Sector, public AzimRange
{
public:
    AzimSector() = default;
    AzimSector(float minAzimuth, float maxAzimuth, float fadeAngle = 0.0f);
    AzimSector(const AzimSector& sector, const vrn::CopyOp& copyop = vrn::CopyOp())
        : Sector(sector, copyop), AzimRange(sector)
    {
    }

    VRN_OBJECT(vrnSim, AzimSector)

    float operator()(const vrn::Vec3f& eyeLocal) const override { return azimSector(eyeLocal); }

protected:
    ~AzimSector() override = default;
};

/// A sector bounded in elevation only.
class VRNSIM_EXPORT ElevationSector : public Sector, public ElevationRange
{
public:
    ElevationSector() = default;
    ElevationSector(float minElevation, float maxElevation, float fadeAngle = 0.0f);
    ElevationSector(const ElevationSector& sector, const vrn::CopyOp& copyop = vrn::CopyOp())
        : Sector(sector, copyop), ElevationRange(sector)
    {
    }

    VRN_OBJECT(vrnSim, ElevationSector)

    float operator()(const vrn::Vec3f& eyeLocal) const override { return elevationSector(eyeLocal); }

protected:
    ~ElevationSector() override = default;
};

/// A sector bounded in azimuth and elevation, with one fade angle for both; the weaker of the two
/// factors wins.
class VRNSIM_EXPORT AzimElevationSector : public Sector, public AzimRange, public ElevationRange
{
public:
    AzimElevationSector() = default;
    AzimElevationSector(float minAzimuth, float maxAzimuth, float minElevation, float maxElevation,
                        float fadeAngle = 0.0f);
    AzimElevationSector(const AzimElevationSector& sector, const vrn::CopyOp& copyop = vrn::CopyOp())
        : Sector(sector, copyop), AzimRange(sector), ElevationRange(sector)
    {
    }

    VRN_OBJECT(vrnSim, AzimElevationSector)

    float operator()(const vrn::Vec3f& eyeLocal) const override;

protected:
    ~AzimElevationSector() override = default;
};

/// A cone about an axis: full intensity within the angle, fading over the fade angle beyond. Unlike
/// the other sectors the outer angle is not clamped at pi, so cosAngleFade is cos(angle + fade) as
/// given.
class VRNSIM_EXPORT ConeSector : public Sector
{
public:
    ConeSector() : _axis(0.0f, 0.0f, 1.0f), _cosAngle(-1.0f), _cosAngleFade(-1.0f) {}
    ConeSector(const vrn::Vec3f& axis, float angle, float fadeAngle = 0.0f);
    ConeSector(const ConeSector& sector, const vrn::CopyOp& copyop = vrn::CopyOp())
        : Sector(sector, copyop), _axis(sector._axis), _cosAngle(sector._cosAngle),
          _cosAngleFade(sector._cosAngleFade)
    {
    }

    VRN_OBJECT(vrnSim, ConeSector)

    /// Stored at unit length; a zero vector is kept as it is.
    void setAxis(const vrn::Vec3f& axis);
    const vrn::Vec3f& getAxis() const { return _axis; }

    void setAngle(float angle, float fadeAngle);
    float getAngle() const;
    float getFadeAngle() const;

    float operator()(const vrn::Vec3f& eyeLocal) const override;

protected:
    ~ConeSector() override = default;

    vrn::Vec3f _axis;
    float _cosAngle;
    float _cosAngleFade;
};

/// A lobe about a direction with separate horizontal and vertical widths and its own roll. The
/// lobe frame has the direction along +Y, its horizontal axis X and its vertical axis Z;
/// localToLobe takes local vectors (as columns) into it and is rebuilt whenever the direction or
/// the roll changes.
///
/// The lobe-angle setters leave the fade cosines alone: call setFadeAngle again after changing a
/// lobe angle, as the five-argument constructor does.
class VRNSIM_EXPORT DirectionalSector : public Sector
{
public:
    DirectionalSector();
    DirectionalSector(const vrn::Vec3f& direction, float horizLobeAngle, float vertLobeAngle,
                      float lobeRollAngle, float fadeAngle = 0.0f);
    DirectionalSector(const DirectionalSector& sector, const vrn::CopyOp& copyop = vrn::CopyOp());

    VRN_OBJECT(vrnSim, DirectionalSector)

    /// Kept as given, not normalised.
    void setDirection(const vrn::Vec3f& direction);
    const vrn::Vec3f& getDirection() const { return _direction; }

    void setHorizLobeAngle(float angle);
    float getHorizLobeAngle() const;
    void setVertLobeAngle(float angle);
    float getVertLobeAngle() const;

    void setLobeRollAngle(float angle);
    float getLobeRollAngle() const { return _rollAngle; }

    void setFadeAngle(float angle);
    /// From the horizontal pair only.
    float getFadeAngle() const;

    /// Rebuilds localToLobe from the direction and the roll.
    void computeMatrix();
    const vrn::Matrixd& getLocalToLobe() const { return _localToLobe; }

    float operator()(const vrn::Vec3f& eyeLocal) const override;

protected:
    ~DirectionalSector() override = default;

    vrn::Vec3f _direction;
    float _rollAngle;
    vrn::Matrixd _localToLobe;
    float _cosHorizAngle;
    float _cosVertAngle;
    float _cosHorizFadeAngle;
    float _cosVertFadeAngle;
};

// The factors are defined here so that the light point cull, which knows a sector's exact kind,
// can evaluate them without a virtual call.

inline float AzimRange::azimSector(const vrn::Vec3f& eyeLocal) const
{
    float length = sqrtf(eyeLocal.x() * eyeLocal.x() + eyeLocal.y() * eyeLocal.y());
    float dotProduct = eyeLocal.x() * _sinAzim + eyeLocal.y() * _cosAzim;
    if (dotProduct < length * _cosFadeAngle) return 0.0f;
    if (dotProduct >= length * _cosAngle) return 1.0f;
    return SectorUtils::fadeFactor(dotProduct - length * _cosFadeAngle, (_cosAngle - _cosFadeAngle) * length);
}

inline float ElevationRange::elevationSector(const vrn::Vec3f& eyeLocal) const
{
    float length = eyeLocal.length();
    float z = eyeLocal.z();
    if (z > length * _cosMaxFadeElevation) return 0.0f;
    if (z < length * _cosMinFadeElevation) return 0.0f;
    if (z > length * _cosMaxElevation)
        return SectorUtils::fadeFactor(z - length * _cosMaxFadeElevation,
                                       (_cosMaxElevation - _cosMaxFadeElevation) * length);
    if (z < length * _cosMinElevation)
        return SectorUtils::fadeFactor(z - length * _cosMinFadeElevation,
                                       (_cosMinElevation - _cosMinFadeElevation) * length);
    return 1.0f;
}

inline float AzimElevationSector::operator()(const vrn::Vec3f& eyeLocal) const
{
    float azimuth = azimSector(eyeLocal);
    if (azimuth == 0.0f) return 0.0f;
    float elevation = elevationSector(eyeLocal);
    if (elevation == 0.0f) return 0.0f;
    return elevation < azimuth ? elevation : azimuth;
}

inline float ConeSector::operator()(const vrn::Vec3f& eyeLocal) const
{
    float length = eyeLocal.length();
    float dotProduct = _axis * eyeLocal;
    if (dotProduct > length * _cosAngle) return 1.0f;
    if (dotProduct < length * _cosAngleFade) return 0.0f;
    return SectorUtils::fadeFactor(dotProduct - length * _cosAngleFade, (_cosAngle - _cosAngleFade) * length);
}

inline float DirectionalSector::operator()(const vrn::Vec3f& eyeLocal) const
{
    vrn::Vec3f lobe = _localToLobe * eyeLocal;

    float vertLength = sqrtf(lobe.z() * lobe.z() + lobe.y() * lobe.y());
    float cosElevation = vertLength > 0.0f ? lobe.y() / vertLength : lobe.y();
    if (cosElevation < _cosVertFadeAngle) return 0.0f;
    float vertFactor = cosElevation < _cosVertAngle
                           ? (cosElevation - _cosVertFadeAngle) / (_cosVertAngle - _cosVertFadeAngle)
                           : 1.0f;

    float horizLength = sqrtf(lobe.x() * lobe.x() + lobe.y() * lobe.y());
    float cosAzimuth = horizLength > 0.0f ? lobe.y() / horizLength : lobe.y();
    // Seen from behind the lobe's vertical plane the horizontal test uses the reversed vector.
    if (cosElevation < 0.0f) cosAzimuth = -cosAzimuth;
    if (cosAzimuth < _cosHorizFadeAngle) return 0.0f;
    float horizFactor = cosAzimuth < _cosHorizAngle
                            ? (cosAzimuth - _cosHorizFadeAngle) / (_cosHorizAngle - _cosHorizFadeAngle)
                            : 1.0f;

    return vertFactor * horizFactor;
}

} // namespace vrnSim
