#include <vrnSim/LightPointNode.h>

#include <vrnSim/LightPointDrawable.h>
#include <vrnSim/LightPointSpriteDrawable.h>

#include <vrnUtil/CullVisitor.h>
#include <vrnUtil/RenderBin.h>
#include <vrnUtil/RenderLeaf.h>
#include <vrnUtil/StateGraph.h>

#include <vrn/FrameStamp.h>
#include <vrn/Notify.h>

#include <cfloat>
#include <cmath>
#include <typeinfo>

namespace vrnSim
{

namespace LightPointNodeUtils
{

/// Lights whose intensity or alpha is at or below this cannot change a pixel of an 8-bit buffer.
const float kMinVisible = 1.0f / 256.0f;

/// The most size bins a drawable group is given: far beyond any point size GL draws, small
/// enough that an absurd maximum pixel size cannot make the bins exhaust memory.
const unsigned int kMaxSizeBin = 65535u;

/// Bin of a light at or above the maximum size: the maximum size minus one, truncated. A maximum
/// below one pixel, or one that is not a number, gives the smallest bin.
unsigned int largeLightBin(float maxPixelSize)
{
    const double bin = static_cast<double>(maxPixelSize) - 1.0;
    if (!(bin >= 1.0)) return 0u;
    if (bin >= static_cast<double>(kMaxSizeBin)) return kMaxSizeBin;
    return static_cast<unsigned int>(bin);
}

} // namespace LightPointNodeUtils

vrn::StateSet* LightPointNode::getSharedStateSet()
{
    // A function-local static is initialised once, by whichever thread gets there first, with the
    // others waiting: nodes made on several threads at once still share one state set.
    static const vrn::ref_ptr<vrn::StateSet> s_stateSet = []()
    {
        vrn::ref_ptr<vrn::StateSet> stateSet = new vrn::StateSet;
        stateSet->setRenderBinDetails(20, "DepthSortedBin", vrn::StateSet::USE_RENDERBIN_DETAILS);
        return stateSet;
    }();
    return s_stateSet.get();
}

static_assert(vrn::StateSet::USE_RENDERBIN_DETAILS == 1, "the light point bin takes effect under mode 1");

LightPointNode::LightPointNode()
    : _minPixelSize(0.0f), _maxPixelSize(30.0f), _maxVisibleDistance2(FLT_MAX), _pointSprite(false)
{
    setStateSet(getSharedStateSet());
}

LightPointNode::LightPointNode(const LightPointNode& node, const vrn::CopyOp& copyop)
    : vrn::Node(node, copyop), _lightPointList(node._lightPointList), _minPixelSize(node._minPixelSize),
      _maxPixelSize(node._maxPixelSize), _maxVisibleDistance2(node._maxVisibleDistance2),
      _lightPointSystem(node._lightPointSystem), _pointSprite(node._pointSprite)
{
}

LightPointNode::~LightPointNode() = default;

unsigned int LightPointNode::addLightPoint(const LightPoint& lp)
{
    const unsigned int index = static_cast<unsigned int>(_lightPointList.size());
    _lightPointList.push_back(lp);
    dirtyBound();
    return index;
}

void LightPointNode::removeLightPoint(unsigned int index)
{
    if (index < _lightPointList.size()) _lightPointList.erase(_lightPointList.begin() + index);
    dirtyBound();
}

vrn::BoundingSphere LightPointNode::computeBound() const
{
    _bbox.init();
    if (_lightPointList.empty()) return vrn::BoundingSphere();

    for (const LightPoint& lp : _lightPointList)
        _bbox.expandBy(lp._position);

    const vrn::Vec3f center = _bbox.center();
    float maxDistance = 0.0f;
    bool first = true;
    for (const LightPoint& lp : _lightPointList)
    {
        const float distance = (lp._position - center).length() + lp._radius;
        if (first || distance > maxDistance) maxDistance = distance;
        first = false;
    }
    return vrn::BoundingSphere(center, maxDistance + 1.0f);
}

void LightPointNode::traverse(vrn::NodeVisitor& nv)
{
    using namespace LightPointNodeUtils;

    if (_lightPointList.empty()) return;

    vrnUtil::CullVisitor* cv = dynamic_cast<vrnUtil::CullVisitor*>(&nv);
    if (!cv) return;

    vrnUtil::StateGraph* stateGraph = cv->getCurrentStateGraph();
    vrnUtil::RenderBin* renderBin = cv->getCurrentRenderBin();
    const vrn::RefMatrix* modelView = cv->getModelViewMatrix();
    if (!stateGraph || !renderBin || !modelView)
    {
        // Only a cull visitor that has not been set up for a view gets here.
        if (vrn::isNotifyEnabled(vrn::WARN))
            vrn::notify(vrn::WARN) << "Warning: vrnSim::LightPointNode::traverse(): the cull visitor has no "
                                      "current state graph, render bin or model-view matrix"
                                   << std::endl;
        return;
    }

    const vrn::Matrixd M = *modelView;
    vrn::RefMatrix* P = cv->getProjectionMatrix();

    if (stateGraph->leaves_empty()) renderBin->addStateGraph(stateGraph);

    const vrn::FrameStamp* frameStamp = cv->getFrameStamp();

    LightPointDrawable* drawable = nullptr;
    vrn::Referenced* userData = stateGraph->getUserData();
    if (userData && (typeid(*userData) == typeid(LightPointDrawable) ||
                     typeid(*userData) == typeid(LightPointSpriteDrawable)))
    {
        drawable = static_cast<LightPointDrawable*>(userData);
    }
    else
    {
        if (userData && vrn::isNotifyEnabled(vrn::WARN))
            vrn::notify(vrn::WARN) << "Warning: Replacing vrnUtil::StateGraph::_userData to support "
                                      "vrnSim::LightPointNode, may have undefined results."
                                   << std::endl;
        drawable = _pointSprite ? new LightPointSpriteDrawable : new LightPointDrawable;
        stateGraph->setUserData(drawable);
        if (frameStamp) drawable->setSimulationTime(frameStamp->getSimulationTime());
    }

    bool haveLeaf = false;
    for (const vrn::ref_ptr<vrnUtil::RenderLeaf>& leaf : stateGraph->getLeaves())
    {
        if (leaf->getDrawable() == drawable)
        {
            haveLeaf = true;
            break;
        }
    }
    if (!haveLeaf)
    {
        drawable->reset();
        // The visitor's pool gives the same leaf a new one would, without allocating each frame.
        vrnUtil::RenderLeaf* leaf = cv->createOrReuseRenderLeaf(drawable, P, nullptr, FLT_MAX);
        leaf->set(drawable, P, nullptr, FLT_MAX, 0);
        stateGraph->addLeaf(leaf);
        if (frameStamp) drawable->updateSimulationTime(frameStamp->getSimulationTime());
    }

    if (cv->getComputeNearFarMode() != 0) cv->updateCalculatedNearFar(M, _bbox);

    const vrn::Vec3f eyeLocal = cv->getEyeLocal();
    const double time = drawable->getSimulationTime();
    const double timeInterval = drawable->getSimulationTimeInterval();

    const LightPointSystem* system = _lightPointSystem.get();
    const bool animate = !system || system->getAnimationState() == LightPointSystem::ANIMATION_ON;
    const bool distanceLimited = _maxVisibleDistance2 != FLT_MAX;
    // The bins beyond the cap would only cost memory: GL draws no point that large.
    const float maxPixelSize =
        _maxPixelSize > static_cast<float>(kMaxSizeBin) ? static_cast<float>(kMaxSizeBin) : _maxPixelSize;
    const unsigned int largeBin = largeLightBin(maxPixelSize);

    for (const LightPoint& lp : _lightPointList)
    {
        if (!lp._on) continue;

        const vrn::Vec3f eyeVector = eyeLocal - lp._position;

        // Written as "not above" so that an intensity that is not a number is dropped as well.
        float intensity = system ? system->getIntensity() : lp._intensity;
        if (!(intensity > kMinVisible)) continue;

        float distanceAlpha = 1.0f;
        if (distanceLimited)
        {
            const float distance2 = eyeVector.length2();
            if (distance2 > _maxVisibleDistance2) continue;
            if (_maxVisibleDistance2 > 0.0f)
            {
                const float ratio = distance2 / _maxVisibleDistance2;
                distanceAlpha = 1.0f - ratio * ratio;
            }
        }

        vrn::Vec4f color = lp._color;

        if (lp._sector.valid())
        {
            intensity *= (*lp._sector)(eyeVector);
            if (!(intensity > kMinVisible)) continue;
        }

        if (lp._blinkSequence.valid() && animate)
            color = vrn::componentMultiply(color, lp._blinkSequence->color(time, timeInterval));

        if (color._v[3] <= kMinVisible) continue;

        float pixelSize = cv->pixelSize(lp._position, lp._radius);
        if (intensity != 1.0f) pixelSize *= std::sqrt(intensity);

        color._v[3] *= distanceAlpha;

        const float size = pixelSize < _minPixelSize ? _minPixelSize : pixelSize;

        const vrn::Vec3f eyePosition = M.preMult(lp._position);

        const bool blended = lp._blendingMode == LightPoint::BLENDED;

        if (size < 1.0f)
        {
            color._v[3] *= size;
            if (color._v[3] <= kMinVisible) continue;
            if (blended)
                drawable->addBlendedLightPoint(0, eyePosition, color);
            else
                drawable->addAdditiveLightPoint(0, eyePosition, color);
        }
        else if (size < maxPixelSize)
        {
            const unsigned int n = static_cast<unsigned int>(size);
            const float fraction = size - static_cast<float>(n);
            const float fraction2 = fraction * fraction;

            if (pixelSize < _minPixelSize)
            {
                // An enlarged light keeps part of its faintness, so that growing it to the minimum
                // size does not make it look brighter than it is.
                color._v[3] *= static_cast<float>(
                    std::sqrt(static_cast<double>(pixelSize) / size) * (1.0 / 3.0) + 2.0 / 3.0);
            }

            if (blended)
            {
                drawable->addBlendedLightPoint(n - 1, eyePosition, color);
                color._v[3] *= fraction2;
                drawable->addBlendedLightPoint(n, eyePosition, color);
            }
            else
            {
                const float alpha = color._v[3];
                color._v[3] = alpha * (1.0f - fraction2);
                drawable->addAdditiveLightPoint(n - 1, eyePosition, color);
                color._v[3] = alpha * fraction2;
                drawable->addAdditiveLightPoint(n, eyePosition, color);
            }
        }
        else
        {
            if (blended)
                drawable->addBlendedLightPoint(largeBin, eyePosition, color);
            else
                drawable->addAdditiveLightPoint(largeBin, eyePosition, color);
        }
    }
}

} // namespace vrnSim
