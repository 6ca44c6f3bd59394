#include <vrnUtil/CullStack.h>

#include <cmath>

namespace vrnUtil
{

namespace
{
const vrn::Matrixd& identityMatrix()
{
    static const vrn::Matrixd s_identity;
    return s_identity;
}

/// The mean length of the basis rows: how much the matrix scales a radius.
double uniformScale(const vrn::Matrixd& m)
{
    double sx = std::sqrt(m(0, 0) * m(0, 0) + m(0, 1) * m(0, 1) + m(0, 2) * m(0, 2));
    double sy = std::sqrt(m(1, 0) * m(1, 0) + m(1, 1) * m(1, 1) + m(1, 2) * m(1, 2));
    double sz = std::sqrt(m(2, 0) * m(2, 0) + m(2, 1) * m(2, 1) + m(2, 2) * m(2, 2));
    return (sx + sy + sz) / 3.0;
}

vrn::Vec3f unit(const vrn::Vec3d& v, const vrn::Vec3f& fallback)
{
    double len = v.length();
    if (len <= 0.0 || !std::isfinite(len)) return fallback;
    return vrn::Vec3f(static_cast<float>(v.x() / len), static_cast<float>(v.y() / len),
                      static_cast<float>(v.z() / len));
}
} // namespace

CullStack::CullStack()
{
    resetCullStack();
}

CullStack::~CullStack() {}

void CullStack::resetCullStack()
{
    _viewportStack.clear();
    _projectionStack.clear();
    _modelviewStack.clear();
    _projectionPixelScale.clear();
    _projectionCullingStack.clear();
    _modelviewCullingStack.clear();
    while (!_levels.empty())
    {
        _levels.back().mvpw = nullptr;
        _levels.pop_back();
    }

    // The base entries answer for an identity view, so queries never meet an empty stack.
    CullingSet& base = _projectionCullingStack.push_back_slot();
    base.setCullingMask(CullingSet::NO_CULLING);
    base.getFrustum().clear();
    base.getStateFrustumList().clear();
    base.setPixelSizeVector(vrn::Vec4d(0.0, 0.0, 0.0, 1.0));
    _modelviewCullingStack.push_back_slot().set(base, identityMatrix(), base.getPixelSizeVector());
    Level& level = _levels.push_back_slot();
    level = Level();

    for (std::size_t i = 0; i < _matrixPoolUsed; ++i)
    {
        // A matrix someone still holds keeps its value: give the pool a fresh one instead.
        if (_matrixPool[i]->referenceCount() > 1) _matrixPool[i] = new vrn::RefMatrix();
    }
    _matrixPoolUsed = 0;
}

vrn::RefMatrix* CullStack::createOrReuseMatrix(const vrn::Matrixd& value)
{
    if (_matrixPoolUsed < _matrixPool.size())
    {
        vrn::ref_ptr<vrn::RefMatrix>& slot = _matrixPool[_matrixPoolUsed++];
        if (slot->referenceCount() > 1) slot = new vrn::RefMatrix();
        *slot = value;
        return slot.get();
    }
    _matrixPool.push_back(new vrn::RefMatrix(value));
    ++_matrixPoolUsed;
    return _matrixPool.back().get();
}

void CullStack::pushViewport(vrn::Viewport* viewport)
{
    _viewportStack.push_back(viewport);
}

void CullStack::popViewport()
{
    if (!_viewportStack.empty()) _viewportStack.pop_back();
}

vrn::Matrixd CullStack::getWindowMatrix() const
{
    if (_viewportStack.empty() || !_viewportStack.back().valid()) return vrn::Matrixd();
    return _viewportStack.back()->computeWindowMatrix();
}

void CullStack::pushProjectionMatrix(vrn::RefMatrix* matrix)
{
    const vrn::Matrixd& p = matrix ? static_cast<const vrn::Matrixd&>(*matrix) : identityMatrix();
    _projectionStack.push_back(matrix);

    // Pixels per unit of eye-space length at clip w = 1: the projection's x and y scales through the
    // viewport, averaged so a view with non-square pixels still gives one size.
    double width = 2.0, height = 2.0;
    const bool haveViewport =
        !_viewportStack.empty() && _viewportStack.back().valid() && _viewportStack.back()->valid();
    if (haveViewport)
    {
        width = _viewportStack.back()->width();
        height = _viewportStack.back()->height();
    }
    double sx = std::sqrt(p(0, 0) * p(0, 0) + p(1, 0) * p(1, 0)) * 0.5 * width;
    double sy = std::sqrt(p(0, 1) * p(0, 1) + p(1, 1) * p(1, 1)) * 0.5 * height;
    _projectionPixelScale.push_back(std::sqrt(0.5 * (sx * sx + sy * sy)));

    CullingSet& cs = _projectionCullingStack.push_back_slot();
    // Without a viewport there are no pixels to measure features by.
    cs.setCullingMask(haveViewport ? _cullingMode : (_cullingMode & ~CullingSet::SMALL_FEATURE_CULLING));
    vrn::Polytope& frustum = cs.getFrustum();
    if (_cullingMode & CullingSet::VIEW_FRUSTUM_SIDES_CULLING)
    {
        frustum.setToUnitFrustum((_cullingMode & CullingSet::NEAR_PLANE_CULLING) != 0,
                                 (_cullingMode & CullingSet::FAR_PLANE_CULLING) != 0);
    }
    else
    {
        frustum.clear();
        if (_cullingMode & CullingSet::NEAR_PLANE_CULLING) frustum.add(vrn::Plane(0.0, 0.0, 1.0, 1.0));
        if (_cullingMode & CullingSet::FAR_PLANE_CULLING) frustum.add(vrn::Plane(0.0, 0.0, -1.0, 1.0));
    }
    frustum.transformProvidingInverse(p);
    cs.getStateFrustumList().clear();
    cs.setSmallFeatureCullingPixelSize(_smallFeatureCullingPixelSize);

    // A new projection starts from all planes: the parent level's mask was for another frustum.
    pushLevel(vrn::Transform::ABSOLUTE_RF);
}

void CullStack::popProjectionMatrix()
{
    if (_projectionStack.empty()) return;
    _projectionStack.pop_back();
    _projectionPixelScale.pop_back();
    _projectionCullingStack.pop_back();
    popLevel();
}

void CullStack::pushModelViewMatrix(vrn::RefMatrix* matrix, vrn::Transform::ReferenceFrame referenceFrame)
{
    _modelviewStack.push_back(matrix);
    pushLevel(referenceFrame);
}

void CullStack::popModelViewMatrix()
{
    if (_modelviewStack.empty()) return;
    _modelviewStack.pop_back();
    popLevel();
}

void CullStack::pushLevel(vrn::Transform::ReferenceFrame referenceFrame)
{
    const vrn::Matrixd& mv = _modelviewStack.empty() || !_modelviewStack.back().valid()
                                 ? identityMatrix()
                                 : static_cast<const vrn::Matrixd&>(*_modelviewStack.back());
    const vrn::Matrixd& p = _projectionStack.empty() || !_projectionStack.back().valid()
                                ? identityMatrix()
                                : static_cast<const vrn::Matrixd&>(*_projectionStack.back());

    // Clip w of a local point is its dot product with the last column of MV × P; dividing by the
    // pixel scale (and the matrix's own scale, which grows radii) gives pixelSize = radius / (v · psv)
    // as a diameter in pixels.
    double scale = _projectionPixelScale.empty() ? 0.5 : _projectionPixelScale.back();
    scale *= 2.0 * uniformScale(mv);
    vrn::Vec4d psv(0.0, 0.0, 0.0, 1.0);
    if (scale > 0.0)
    {
        for (int i = 0; i < 4; ++i)
        {
            double c = mv(i, 0) * p(0, 3) + mv(i, 1) * p(1, 3) + mv(i, 2) * p(2, 3) + mv(i, 3) * p(3, 3);
            psv[i] = c / scale;
        }
    }

    // A relative frame lies inside the parent bound already tested, so it may skip the planes that
    // bound lay wholly inside of; other frames start from all planes.
    const bool inheritMask = referenceFrame == vrn::Transform::RELATIVE_RF && !_modelviewStack.empty() &&
                             _modelviewCullingStack.size() > 1 &&
                             _levels.size() == _modelviewCullingStack.size() && !_projectionStack.empty();
    vrn::Polytope::ClippingMask parentMask = _modelviewCullingStack.back().getFrustum().getCurrentMask();
    const std::size_t parentPlaneCount = _modelviewCullingStack.back().getFrustum().getPlaneList().size();

    const CullingSet& projectionSet = _projectionCullingStack.back();
    CullingSet& cs = _modelviewCullingStack.push_back_slot();
    cs.set(projectionSet, mv, psv);
    cs.getFrustum().setupMask();
    if (inheritMask && parentPlaneCount == cs.getFrustum().getPlaneList().size())
    {
        cs.getFrustum().getCurrentMask() &= parentMask;
        cs.getFrustum().setResultMask(cs.getFrustum().getCurrentMask());
    }

    const Level* parent = _levels.empty() ? nullptr : &_levels.back();
    vrn::Vec3f parentViewPoint = parent ? parent->viewPointLocal : vrn::Vec3f();
    Level& level = _levels.push_back_slot();
    vrn::Matrixd inverse;
    if (!inverse.invert(mv)) inverse.makeIdentity();
    level.eyeLocal = vrn::Vec3f(vrn::Vec3d(0.0, 0.0, 0.0) * inverse);
    level.lookLocal =
        unit(vrn::Matrixd::transform3x3(vrn::Vec3d(0.0, 0.0, -1.0), inverse), vrn::Vec3f(0, 0, -1));
    level.upLocal = unit(vrn::Matrixd::transform3x3(vrn::Vec3d(0.0, 1.0, 0.0), inverse), vrn::Vec3f(0, 1, 0));
    level.viewPointLocal = referenceFrame == vrn::Transform::ABSOLUTE_RF_INHERIT_VIEWPOINT && parent
                               ? parentViewPoint
                               : level.eyeLocal;
    level.mvpw = nullptr;
}

void CullStack::popLevel()
{
    // The base entries stay.
    if (_modelviewCullingStack.size() > 1) _modelviewCullingStack.pop_back();
    if (_levels.size() > 1)
    {
        _levels.back().mvpw = nullptr;
        _levels.pop_back();
    }
}

vrn::RefMatrix* CullStack::getMVPW()
{
    Level& level = _levels.back();
    if (!level.mvpw)
    {
        vrn::Matrixd m = _modelviewStack.empty() || !_modelviewStack.back().valid()
                             ? vrn::Matrixd()
                             : vrn::Matrixd(*_modelviewStack.back());
        if (!_projectionStack.empty() && _projectionStack.back().valid())
            m.postMult(*_projectionStack.back());
        m.postMult(getWindowMatrix());
        level.mvpw = createOrReuseMatrix(m);
    }
    return level.mvpw.get();
}

} // namespace vrnUtil
