#include <vrnUtil/CullingSet.h>

namespace vrnUtil
{

void CullingSet::set(const CullingSet& cs, const vrn::Matrixd& matrix, const vrn::Vec4d& pixelSizeVector)
{
    _mask = cs._mask;
    // Assignment reuses the plane and mask storage already held by this slot.
    _frustum = cs._frustum;
    _frustum.transformProvidingInverse(matrix);
    _stateFrustumList = cs._stateFrustumList;
    for (StateFrustumPair& sf : _stateFrustumList)
        sf.second.transformProvidingInverse(matrix);
    _pixelSizeVector = pixelSizeVector;
    _smallFeatureCullingPixelSize = cs._smallFeatureCullingPixelSize;
}

bool CullingSet::isCulled(const vrn::BoundingBox& bb)
{
    // Until a test passes, children must still test every plane the parent had to.
    _frustum.setResultMask(_frustum.getCurrentMask());
    if (!bb.valid()) return false;
    if ((_mask & VIEW_FRUSTUM_CULLING) && !_frustum.contains(bb)) return true;
    if ((_mask & SMALL_FEATURE_CULLING) &&
        clampedPixelSize(bb.center(), bb.radius()) < _smallFeatureCullingPixelSize)
        return true;
    return false;
}

bool CullingSet::isCulled(const vrn::BoundingSphere& bs)
{
    _frustum.setResultMask(_frustum.getCurrentMask());
    if (!bs.valid()) return false;
    if ((_mask & VIEW_FRUSTUM_CULLING) && !_frustum.contains(bs)) return true;
    if ((_mask & SMALL_FEATURE_CULLING) && clampedPixelSize(bs) < _smallFeatureCullingPixelSize) return true;
    return false;
}

} // namespace vrnUtil
