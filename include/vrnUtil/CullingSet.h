#pragma once

#include <vrn/BoundingBox.h>
#include <vrn/BoundingSphere.h>
#include <vrn/Matrixd.h>
#include <vrn/Polytope.h>
#include <vrn/StateSet.h>
#include <vrn/Vec4d.h>
#include <vrn/ref_ptr.h>
#include <vrnUtil/Export.h>

#include <cmath>
#include <utility>
#include <vector>

namespace vrnUtil
{

/// What the cull tests bounds against at one level of the traversal: the view frustum in the
/// current local coordinates, the pixel-size vector that gives the screen size of a sphere, and
/// state frustums, each a state set applied to what is culled inside its polytope.
///
/// A value type: the cull stack keeps one per level and refills them in place, so culling allocates
/// nothing once the stacks have grown. The frustum's mask records which planes a parent bound lay
/// wholly inside of, so children skip those planes (pushCurrentMask after a passing test,
/// popCurrentMask on the way back up).
class VRNUTIL_EXPORT CullingSet
{
public:
    typedef std::pair<vrn::ref_ptr<vrn::StateSet>, vrn::Polytope> StateFrustumPair;
    typedef std::vector<StateFrustumPair> StateFrustumList;

    /// The culling-mode bits (the same values as vrn::Camera::CullingModeValues).
    enum MaskValues
    {
        NO_CULLING = 0x0,
        VIEW_FRUSTUM_SIDES_CULLING = 0x1,
        NEAR_PLANE_CULLING = 0x2,
        FAR_PLANE_CULLING = 0x4,
        VIEW_FRUSTUM_CULLING = VIEW_FRUSTUM_SIDES_CULLING | NEAR_PLANE_CULLING | FAR_PLANE_CULLING,
        SMALL_FEATURE_CULLING = 0x8,
        DEFAULT_CULLING = VIEW_FRUSTUM_SIDES_CULLING | SMALL_FEATURE_CULLING,
        ENABLE_ALL_CULLING = VIEW_FRUSTUM_CULLING | SMALL_FEATURE_CULLING
    };
    typedef unsigned int Mask;

    CullingSet() = default;

    /// Becomes cs seen through matrix (local to cs's space): every plane, the frustum's and the
    /// state frustums', is carried into the local coordinates. The pixel-size vector is given, as it
    /// depends on the projection and viewport too.
    void set(const CullingSet& cs, const vrn::Matrixd& matrix, const vrn::Vec4d& pixelSizeVector);

    void setCullingMask(Mask mask) { _mask = mask; }
    Mask getCullingMask() const { return _mask; }

    void setFrustum(const vrn::Polytope& frustum) { _frustum = frustum; }
    vrn::Polytope& getFrustum() { return _frustum; }
    const vrn::Polytope& getFrustum() const { return _frustum; }

    /// While culling under this set, stateset is pushed for every drawable whose box lies (at least
    /// partly) inside polytope, given in this set's coordinates.
    void addStateFrustum(vrn::StateSet* stateset, const vrn::Polytope& polytope)
    {
        _stateFrustumList.push_back(StateFrustumPair(stateset, polytope));
    }
    StateFrustumList& getStateFrustumList() { return _stateFrustumList; }
    const StateFrustumList& getStateFrustumList() const { return _stateFrustumList; }

    /// Dot product with a local point (w = 1) gives the point's clip w divided by the pixels per
    /// unit of radius, so pixelSize = radius / (point · vector).
    void setPixelSizeVector(const vrn::Vec4d& v) { _pixelSizeVector = v; }
    const vrn::Vec4d& getPixelSizeVector() const { return _pixelSizeVector; }

    void setSmallFeatureCullingPixelSize(float value) { _smallFeatureCullingPixelSize = value; }
    float getSmallFeatureCullingPixelSize() const { return _smallFeatureCullingPixelSize; }

    /// Screen diameter in pixels of the sphere (v, radius), negative behind the eye.
    float pixelSize(const vrn::Vec3f& v, float radius) const
    {
        double w = v.x() * _pixelSizeVector.x() + v.y() * _pixelSizeVector.y() +
                   v.z() * _pixelSizeVector.z() + _pixelSizeVector.w();
        if (w == 0.0) return radius > 0.0f ? 3.4028235e38f : 0.0f;
        return static_cast<float>(radius / w);
    }
    float pixelSize(const vrn::BoundingSphere& bs) const { return pixelSize(bs.center(), bs.radius()); }
    float clampedPixelSize(const vrn::Vec3f& v, float radius) const
    {
        return std::fabs(pixelSize(v, radius));
    }
    float clampedPixelSize(const vrn::BoundingSphere& bs) const { return std::fabs(pixelSize(bs)); }

    /// True when the bound lies wholly outside the frustum or is smaller than the small-feature size.
    /// An invalid (empty) bound is never culled here: its node may still hold cameras or drawables
    /// without a bound.
    bool isCulled(const vrn::BoundingBox& bb);
    bool isCulled(const vrn::BoundingSphere& bs);

    void pushCurrentMask() { _frustum.pushCurrentMask(); }
    void popCurrentMask() { _frustum.popCurrentMask(); }

protected:
    Mask _mask = DEFAULT_CULLING;
    vrn::Polytope _frustum;
    StateFrustumList _stateFrustumList;
    vrn::Vec4d _pixelSizeVector = vrn::Vec4d(0.0, 0.0, 0.0, 1.0);
    float _smallFeatureCullingPixelSize = 2.0f;
};

} // namespace vrnUtil
