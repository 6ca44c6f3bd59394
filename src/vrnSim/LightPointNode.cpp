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
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <thread>
#include <typeinfo>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

/// Tasks per thread of the executor: more even out threads that are slowed by other work, fewer
/// leave less to copy (all but the first task's records are copied into the drawable).
const std::size_t kTasksPerThread = 1;

void clearBins(LightPointDrawable::SizedLightPointList& list)
{
    for (LightPointDrawable::LightPointList& bin : list)
        bin.clear();
}

LightPointDrawable::SizedLightPointList& group(const Implementation::LightPointBins& bins, int g)
{
    return g == 0 ? *bins.additive : *bins.blended;
}

/// Copies records into a bin. Only big nodes are culled in parallel, so the records are far more
/// than the caches hold and are drawn later: where SSE2 is there they are written past the caches,
/// which spares reading each destination line before it is overwritten.
void copyRecords(const LightPointDrawable::ColorPosition* from, std::size_t count,
                 LightPointDrawable::ColorPosition* to)
{
#if defined(__SSE2__)
    // Records are 16 bytes and bins are allocated 16-byte aligned, so every record is aligned.
    const __m128i* source = reinterpret_cast<const __m128i*>(from);
    __m128i* target = reinterpret_cast<__m128i*>(to);
    for (std::size_t i = 0; i < count; ++i)
        _mm_stream_si128(target + i, _mm_loadu_si128(source + i));
    _mm_sfence();
#else
    std::memcpy(static_cast<void*>(to), from, count * sizeof(LightPointDrawable::ColorPosition));
#endif
}

/// One parallel cull of a node, run as one batch of 2 × numTasks executor tasks: the first
/// numTasks cull a slice of the lights each, the others then copy an equal share each of what the
/// slices after the first wrote into their own bins to its place behind the first slice's records.
///
/// A batch rather than two, so that the threads are handed work once per node. A copy needs every
/// slice culled and the bins sized, so a copy task first culls any slice that no task has taken
/// yet and then waits only for slices that other threads are running: whatever order the
/// executor runs the tasks in, and on however many threads, the wait always ends.
class ParallelCull
{
public:
    ParallelCull(const Implementation::LightPointFrame* frame, const LightPoint* lights,
                 std::size_t numLights, std::size_t numTasks, Implementation::LightPointBins* bins,
                 Implementation::TransformLightBatch transform)
        : _frame(frame), _lights(lights), _numLights(numLights), _bins(bins), _transform(transform),
          numTasks(numTasks)
    {
        for (std::size_t t = 0; t < numTasks; ++t)
            _slices[t].store(FREE, std::memory_order_relaxed);
    }

    static const std::size_t kMaxTasks = 64;

    void cullSlice(std::size_t task)
    {
        int expected = FREE;
        if (!_slices[task].compare_exchange_strong(expected, TAKEN, std::memory_order_acq_rel)) return;
        const std::size_t begin = _numLights * task / numTasks;
        const std::size_t end = _numLights * (task + 1) / numTasks;
        Implementation::cullLightPoints(*_frame, _lights + begin, _lights + end, _bins[task], _transform);
        _slices[task].store(DONE, std::memory_order_release);
        if (_culled.fetch_add(1, std::memory_order_acq_rel) + 1 == numTasks) sizeBins();
    }

    void copyPart(std::size_t part)
    {
        for (std::size_t t = 0; t < numTasks; ++t)
            cullSlice(t);
        // The last slice to finish sizes the bins, so this waits for slices running elsewhere.
        while (!_sized.load(std::memory_order_acquire))
            std::this_thread::yield();
        if (_numCopied > 0) copyTaskRecords(part);
    }

private:
    enum Slice
    {
        FREE,
        TAKEN,
        DONE
    };

    /// The records that the slices after the first put into one bin of one group.
    std::size_t taskRecords(int g, std::size_t bin) const
    {
        std::size_t records = 0;
        for (std::size_t t = 1; t < numTasks; ++t)
        {
            const LightPointDrawable::SizedLightPointList& from = group(_bins[t], g);
            if (bin < from.size()) records += from[bin].size();
        }
        return records;
    }

    /// Each group grows to the bins its slices used, as it would have grown light by light, and
    /// each bin once to the size it ends with; the records behind the first slice's are left unset
    /// until the copy.
    void sizeBins()
    {
        for (int g = 0; g < 2; ++g)
        {
            std::size_t numBins = 0;
            for (std::size_t t = 1; t < numTasks; ++t)
                numBins = std::max(numBins, group(_bins[t], g).size());
            LightPointDrawable::SizedLightPointList& to = group(_bins[0], g);
            if (to.size() < numBins) to.resize(numBins);
            for (std::size_t bin = 0; bin < numBins; ++bin)
            {
                const std::size_t copied = taskRecords(g, bin);
                if (copied == 0) continue;
                to[bin].resize(to[bin].size() + copied);
                _numCopied += copied;
            }
            _numBins[g] = numBins;
        }
        _sized.store(true, std::memory_order_release);
    }

    /// Copies share `part` of the slices' records into the drawable. The records to copy are taken
    /// in the order group, bin, slice, and each part gets an equal run of them; a bin's copies go
    /// behind the first slice's records, each slice's behind the one before.
    void copyTaskRecords(std::size_t part) const
    {
        const std::size_t first = _numCopied * part / numTasks;
        const std::size_t last = _numCopied * (part + 1) / numTasks;
        std::size_t position = 0; // of the current bin's first copied record among all copied
        for (int g = 0; g < 2 && position < last; ++g)
        {
            LightPointDrawable::SizedLightPointList& to = group(_bins[0], g);
            for (std::size_t bin = 0; bin < _numBins[g] && position < last; ++bin)
            {
                const std::size_t records = taskRecords(g, bin);
                if (records == 0) continue;
                if (position + records <= first)
                {
                    position += records;
                    continue;
                }
                LightPointDrawable::ColorPosition* out = to[bin].data() + (to[bin].size() - records);
                for (std::size_t t = 1; t < numTasks && position < last; ++t)
                {
                    const LightPointDrawable::SizedLightPointList& from = group(_bins[t], g);
                    if (bin >= from.size() || from[bin].empty()) continue;
                    const std::size_t size = from[bin].size();
                    const std::size_t begin = first > position ? first - position : 0;
                    const std::size_t end = last - position < size ? last - position : size;
                    if (begin < end) copyRecords(from[bin].data() + begin, end - begin, out + begin);
                    out += size;
                    position += size;
                }
            }
        }
    }

    const Implementation::LightPointFrame* _frame;
    const LightPoint* _lights;
    std::size_t _numLights;
    Implementation::LightPointBins* _bins; ///< the first slice's are the drawable's groups
    Implementation::TransformLightBatch _transform;

    std::atomic<int> _slices[kMaxTasks];
    std::atomic<std::size_t> _culled{0};
    std::atomic<bool> _sized{false};
    // Written by sizeBins() before _sized is set, read by the copies after they see it.
    std::size_t _numCopied = 0;
    std::size_t _numBins[2] = {0, 0};

public:
    const std::size_t numTasks;
};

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
        Implementation::LightPointBins bins{&drawable->_sizedAdditiveList, &drawable->_sizedBlendedList};
        Implementation::cullLightPoints(frame, lights, lights + numLights, bins, transform);
        return;
    }

    // Task 0 fills the drawable's own groups, behind the lights of the nodes culled before this one;
    // the others fill bins of their own, which are then copied behind task 0's in task order, so
    // every bin ends up holding its lights in list order, as a serial cull leaves them. The bins
    // keep their storage between frames, so a steady scene allocates nothing here either.
    std::vector<LightPointDrawable::SizedLightPointList>& taskBins = drawable->_taskBins;
    // Enough for an executor of 64 threads; more would gain nothing.
    Implementation::LightPointBins binsPerTask[ParallelCull::kMaxTasks];
    if (numTasks > ParallelCull::kMaxTasks) numTasks = ParallelCull::kMaxTasks;
    if (taskBins.size() < 2 * (numTasks - 1)) taskBins.resize(2 * (numTasks - 1));
    binsPerTask[0] = {&drawable->_sizedAdditiveList, &drawable->_sizedBlendedList};
    for (std::size_t t = 1; t < numTasks; ++t)
    {
        binsPerTask[t] = {&taskBins[2 * (t - 1)], &taskBins[2 * (t - 1) + 1]};
        clearBins(*binsPerTask[t].additive);
        clearBins(*binsPerTask[t].blended);
    }

    ParallelCull job(&frame, lights, numLights, numTasks, binsPerTask, transform);
    ParallelCull* jobPointer = &job;
    executor->run(2 * numTasks,
                  [jobPointer](std::size_t index)
                  {
                      ParallelCull& j = *jobPointer;
                      if (index < j.numTasks)
                          j.cullSlice(index);
                      else
                          j.copyPart(index - j.numTasks);
                  });
}

} // namespace vrnSim
