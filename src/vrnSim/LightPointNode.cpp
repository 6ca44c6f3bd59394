#include <vrnSim/LightPointNode.h>

#include "Implementation/LightPointCull.h"

#include <vrnSim/LightPointDrawable.h>
#include <vrnSim/LightPointSpriteDrawable.h>

#include <vrnUtil/CullVisitor.h>
#include <vrnUtil/RenderBin.h>
#include <vrnUtil/RenderLeaf.h>
#include <vrnUtil/StateGraph.h>

#include <Loomwork/Executor.h>

#include <vrn/FrameStamp.h>
#include <vrn/Notify.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <typeinfo>
#include <vector>

namespace vrnSim
{

namespace
{

using Implementation::kMaxSizeBin;

/// Bin of a light at or above the maximum size: the maximum size minus one, truncated. A maximum
/// below one pixel, or one that is not a number, gives the smallest bin.
unsigned int largeLightBin(float maxPixelSize)
{
    const double bin = static_cast<double>(maxPixelSize) - 1.0;
    if (!(bin >= 1.0)) return 0u;
    if (bin >= static_cast<double>(kMaxSizeBin)) return kMaxSizeBin;
    return static_cast<unsigned int>(bin);
}

/// A node is split over the cull's executor only when each task gets at least this many lights:
/// below that, handing out the tasks and joining their bins costs more than it saves.
const std::size_t kLightsPerTask = 65536;

/// Tasks per thread of the executor: a thread that starts late or is slowed by other work leaves
/// its later slices to the others, so the node is done close to when the fastest threads would be.
/// A task costs little more than a draw call per bin it fills (each task after the first stores
/// its lights in a run of its own).
const std::size_t kTasksPerThread = 4;

/// Enough for an executor of 64 threads; more would gain nothing.
const std::size_t kMaxTasks = 64;

} // namespace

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

    if (cv->getComputeNearFarMode() != vrnUtil::CullVisitor::DO_NOT_COMPUTE_NEAR_FAR)
        cv->updateCalculatedNearFar(M, _bbox);

    Implementation::LightPointFrame frame;
    const double* m = M.ptr();
    for (int i = 0; i < 16; ++i)
        frame.modelView[i] = m[i];
    frame.affine = m[3] == 0.0 && m[7] == 0.0 && m[11] == 0.0 && m[15] == 1.0;
    const vrn::Vec4d& psv = cv->getCurrentCullingSet().getPixelSizeVector();
    for (int i = 0; i < 4; ++i)
        frame.pixelSizeVector[i] = psv[i];
    frame.eyeLocal = cv->getEyeLocal();
    frame.minPixelSize = _minPixelSize;
    // The bins beyond the cap would only cost memory: GL draws no point that large.
    frame.maxPixelSize =
        _maxPixelSize > static_cast<float>(kMaxSizeBin) ? static_cast<float>(kMaxSizeBin) : _maxPixelSize;
    frame.largeBin = largeLightBin(frame.maxPixelSize);
    frame.maxVisibleDistance2 = _maxVisibleDistance2;
    frame.distanceLimited = _maxVisibleDistance2 != FLT_MAX;
    const LightPointSystem* system = _lightPointSystem.get();
    frame.hasSystem = system != nullptr;
    frame.systemIntensity = system ? system->getIntensity() : 1.0f;
    frame.animate = !system || system->getAnimationState() == LightPointSystem::ANIMATION_ON;
    frame.time = drawable->getSimulationTime();
    frame.timeInterval = drawable->getSimulationTimeInterval();
    frame.littleEndian = drawable->getByteOrder() == LightPointDrawable::LITTLE_ENDIAN_BYTE_ORDER;

    const Implementation::TransformLightBatch transform = Implementation::transformLightBatchForHost();
    const LightPoint* lights = _lightPointList.data();
    const std::size_t numLights = _lightPointList.size();

    Loomwork::Executor* executor = cv->getExecutor();
    const std::size_t concurrency = executor ? executor->getConcurrency() : 1u;
    std::size_t numTasks = numLights / kLightsPerTask;
    if (numTasks > kTasksPerThread * concurrency) numTasks = kTasksPerThread * concurrency;

    if (!executor || concurrency < 2 || numTasks < 2)
    {
        Implementation::LightPointBins bins{&drawable->lastRun(LightPointDrawable::ADDITIVE_RUN),
                                            &drawable->lastRun(LightPointDrawable::BLENDED_RUN)};
        Implementation::cullLightPoints(frame, lights, lights + numLights, bins, transform);
        return;
    }

    // Task 0 stores behind the lights of the nodes culled before this one; every other task into a
    // run of its own behind those. A bin is drawn run after run, so its lights come out in list
    // order, as a serial cull leaves them, and no task waits for another or copies its lights.
    if (numTasks > kMaxTasks) numTasks = kMaxTasks;
    const std::size_t firstRun = drawable->getNumRuns();
    drawable->appendRuns(numTasks - 1);
    Implementation::LightPointBins binsPerTask[kMaxTasks];
    for (std::size_t t = 0; t < numTasks; ++t)
    {
        if (t == 0 && firstRun == 0)
        {
            binsPerTask[t] = {&drawable->_sizedAdditiveList, &drawable->_sizedBlendedList};
            continue;
        }
        const std::size_t run = firstRun + t - 1; // for task 0, the last run before this node's
        binsPerTask[t] = {&drawable->run(run, LightPointDrawable::ADDITIVE_RUN),
                          &drawable->run(run, LightPointDrawable::BLENDED_RUN)};
    }

    // The node's records are megabytes and are read next by the draw: they are streamed to memory
    // rather than through the caches. The task holds one pointer, so that handing it to the
    // executor allocates nothing.
    struct Split
    {
        const Implementation::LightPointFrame* frame;
        const LightPoint* lights;
        std::size_t numLights;
        std::size_t numTasks;
        Implementation::LightPointBins* bins;
        Implementation::TransformLightBatch transform;
    };
    const Split split{&frame, lights, numLights, numTasks, binsPerTask, transform};
    const Split* job = &split;
    executor->run(numTasks,
                  [job](std::size_t task)
                  {
                      const std::size_t begin = job->numLights * task / job->numTasks;
                      const std::size_t end = job->numLights * (task + 1) / job->numTasks;
                      Implementation::cullLightPoints(*job->frame, job->lights + begin, job->lights + end,
                                                      job->bins[task], job->transform, true);
                  });
}

} // namespace vrnSim
