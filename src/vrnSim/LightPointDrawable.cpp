/*
 * Keeps light points in lists binned by pixel size and draws them as GL points in three groups:
 * opaque, blended and additive. The blended and additive groups can also hold lights in runs,
 * pairs of lists that appendRuns() adds so that a split cull can fill each one separately. Drawing
 * walks the main list and then the runs in order, while joinRunsLocked() folds the runs into the
 * main lists. reset() empties everything before a new set of lights is stored.
 */
#include <vrnSim/LightPointDrawable.h>

#include <vrn/GL.h>
#include <vrn/Notify.h>
#include <vrn/RenderInfo.h>
#include <vrn/State.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace vrnSim
{

static_assert(vrn::StateAttribute::POINT == 11, "the point attribute is type 11");

// The bytes 0, 1 read as one 16-bit number give 1 when the first byte is the most significant, and
// 256 on a little-endian host.
LightPointDrawable::ByteOrder LightPointDrawable::hostByteOrder()
{
    const unsigned char bytes[2] = {0, 1};
    std::uint16_t value = 0;
    std::memcpy(&value, bytes, sizeof(value));
    return value == 1 ? BIG_ENDIAN_BYTE_ORDER : LITTLE_ENDIAN_BYTE_ORDER;
}

LightPointDrawable::LightPointDrawable()
    : _byteOrder(hostByteOrder()), _simulationTime(0.0), _simulationTimeInterval(0.0),
      _depthOff(new vrn::Depth(vrn::Depth::LESS, 0.0, 1.0, false)),
      _depthOn(new vrn::Depth(vrn::Depth::LESS, 0.0, 1.0, true)),
      _blendAdditive(new vrn::BlendFunc(GL_SRC_ALPHA, GL_ONE)),
      _blendTransparent(new vrn::BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA))
{
    // The lights are replaced through reset(), and a compiled display list would go on replaying
    // the old ones.
    setSupportsDisplayList(false);
}

// The lights come through the source's getters and no run is copied here. The depth and blend
// attributes are shared with the source, not cloned.
LightPointDrawable::LightPointDrawable(const LightPointDrawable& drawable, const vrn::CopyOp& copyop)
    : vrn::Drawable(drawable, copyop), _byteOrder(hostByteOrder()), _simulationTime(drawable._simulationTime),
      _simulationTimeInterval(drawable._simulationTimeInterval),
      _sizedOpaqueList(drawable.getSizedOpaqueList()), _sizedAdditiveList(drawable.getSizedAdditiveList()),
      _sizedBlendedList(drawable.getSizedBlendedList()), _depthOff(drawable._depthOff),
      _depthOn(drawable._depthOn), _blendAdditive(drawable._blendAdditive),
      _blendTransparent(drawable._blendTransparent)
{
}

LightPointDrawable::~LightPointDrawable() = default;

LightPointDrawable& LightPointDrawable::operator=(const LightPointDrawable& rhs)
{
    if (&rhs == this) return *this;
    _byteOrder = rhs._byteOrder;
    _simulationTime = rhs._simulationTime;
    _simulationTimeInterval = rhs._simulationTimeInterval;
    _sizedOpaqueList = rhs.getSizedOpaqueList();
    _sizedAdditiveList = rhs.getSizedAdditiveList();
    _sizedBlendedList = rhs.getSizedBlendedList();
    // Runs left from the old contents would otherwise be drawn along with the lists just assigned.
    clearRuns();
    _depthOff = rhs._depthOff;
    _depthOn = rhs._depthOn;
    _blendAdditive = rhs._blendAdditive;
    _blendTransparent = rhs._blendTransparent;
    return *this;
}

namespace
{

// Empties the bins but keeps their number, so a reused list can end in empty bins; usedBins()
// skips those.
void clearBins(LightPointDrawable::SizedLightPointList& list)
{
    for (LightPointDrawable::LightPointList& bin : list)
        bin.clear();
}

/// One past the last bin that holds a light.
std::size_t usedBins(const LightPointDrawable::SizedLightPointList& list)
{
    std::size_t used = list.size();
    // Bins holding 3, 0, 2 and 0 lights give 3: the gap in the middle counts, the empty tail does
    // not.
    while (used > 0 && list[used - 1].empty())
        --used;
    return used;
}

} // namespace

// Run i owns the entries 2 * i + group of _runs, hence twice the count. _runs itself never shrinks
// here, so later runs reuse its lists.
void LightPointDrawable::clearRuns()
{
    const std::size_t runs = _numRuns.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < 2 * runs; ++i)
        clearBins(_runs[i]);
    _numRuns.store(0, std::memory_order_relaxed);
}

void LightPointDrawable::reset()
{
    clearBins(_sizedOpaqueList);
    clearBins(_sizedAdditiveList);
    clearBins(_sizedBlendedList);
    clearRuns();
}

// With 2 runs in use and a count of 3, _runs grows to at least 10 lists and entries 4 to 9 are
// emptied. Take references to run lists after this call, since the resize may move them.
void LightPointDrawable::appendRuns(std::size_t count)
{
    const std::size_t runs = _numRuns.load(std::memory_order_relaxed) + count;
    if (_runs.size() < 2 * runs) _runs.resize(2 * runs);
    for (std::size_t i = 2 * (runs - count); i < 2 * runs; ++i)
        clearBins(_runs[i]);
    _numRuns.store(runs, std::memory_order_relaxed);
}

// Appends each bin of the runs to the same bin of the main list, run after run, which leaves the
// lights in the order drawBins() would have drawn them.
void LightPointDrawable::joinRunsLocked() const
{
    Loomwork::ScopedMutexLock lock(_joinMutex);
    const std::size_t runs = _numRuns.load(std::memory_order_relaxed);
    if (runs == 0) return; // joined by another reader while this one waited
    for (int group : {ADDITIVE_RUN, BLENDED_RUN})
    {
        SizedLightPointList& to = group == ADDITIVE_RUN ? _sizedAdditiveList : _sizedBlendedList;
        // Bins are added only where a light goes, as storing the lights one by one would add them.
        std::size_t bins = 0;
        for (std::size_t i = 0; i < runs; ++i)
            bins = std::max(bins, usedBins(_runs[2 * i + static_cast<std::size_t>(group)]));
        if (to.size() < bins) to.resize(bins);
        for (std::size_t bin = 0; bin < bins; ++bin)
        {
            // The bin's final size is summed first, so that one reserve covers all the inserts
            // below.
            std::size_t size = to[bin].size();
            for (std::size_t i = 0; i < runs; ++i)
            {
                const SizedLightPointList& from = _runs[2 * i + static_cast<std::size_t>(group)];
                if (bin < from.size()) size += from[bin].size();
            }
            to[bin].reserve(size);
            for (std::size_t i = 0; i < runs; ++i)
            {
                const SizedLightPointList& from = _runs[2 * i + static_cast<std::size_t>(group)];
                if (bin < from.size()) to[bin].insert(to[bin].end(), from[bin].begin(), from[bin].end());
            }
        }
    }
    for (std::size_t i = 0; i < 2 * runs; ++i)
        clearBins(_runs[i]);
    // Stored last and with release: a reader that loads zero with acquire also sees the filled
    // main lists.
    _numRuns.store(0, std::memory_order_release);
}

// Reads the runs where they are, without joining them. Only positions count; the pixel size of a
// point adds nothing to the box.
vrn::BoundingBox LightPointDrawable::computeBound() const
{
    vrn::BoundingBox bbox;
    const auto expand = [&bbox](const SizedLightPointList& list)
    {
        for (const LightPointList& bin : list)
        {
            for (const ColorPosition& cp : bin)
                bbox.expandBy(cp.second);
        }
    };
    expand(_sizedOpaqueList);
    expand(_sizedAdditiveList);
    expand(_sizedBlendedList);
    const std::size_t runs = _numRuns.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < 2 * runs; ++i)
        expand(_runs[i]);
    return bbox;
}

// Draws one group from the smallest size up. NO_RUNS limits it to the main list, as for the opaque
// group, and keeps that value out of the index arithmetic because the run count is then zero.
void LightPointDrawable::drawBins(vrn::State& state, const SizedLightPointList& list, int run) const
{
    vrn::GLFunctions& gl = vrn::gl();
    const std::size_t runs = run == NO_RUNS ? 0 : _numRuns.load(std::memory_order_acquire);
    std::size_t bins = list.size();
    for (std::size_t i = 0; i < runs; ++i)
        bins = std::max(bins, _runs[2 * i + static_cast<std::size_t>(run)].size());

    for (std::size_t k = 0; k < bins; ++k)
    {
        bool sized = false;
        for (std::size_t i = 0; i <= runs; ++i)
        {
            // Pass 0 takes the main list and pass i takes run i - 1, so lights of one size keep
            // their stored order.
            const SizedLightPointList& from =
                i == 0 ? list : _runs[2 * (i - 1) + static_cast<std::size_t>(run)];
            if (k >= from.size() || from[k].empty()) continue;
            const LightPointList& bin = from[k];
            // Bin k holds points of k + 1 pixels, so bin 0 is one pixel wide. The size is sent
            // once per bin, and not at all for an empty one.
            if (!sized) gl.PointSize(static_cast<GLfloat>(k + 1));
            sized = true;
            // This format reads four colour bytes and then three floats, tightly packed, so a
            // ColorPosition must keep exactly that 16-byte layout.
            state.setInterleavedArrays(GL_C4UB_V3F, 0, bin.data());
            gl.DrawArrays(GL_POINTS, 0, static_cast<GLsizei>(bin.size()));
        }
    }
}

// Expects the caller to have set blending, lighting and texturing. Opaque lights go first and
// write depth, so they can hide the later groups, which still test depth but do not write it.
void LightPointDrawable::drawGroups(vrn::State& state) const
{
    vrn::GLFunctions& gl = vrn::gl();

    state.applyAttribute(_depthOn.get());
    // Smooth points fade at the edge through alpha, so even the opaque group needs this blend
    // function.
    state.applyAttribute(_blendTransparent.get());
    state.applyMode(GL_POINT_SMOOTH, true);
    drawBins(state, _sizedOpaqueList, NO_RUNS);

    state.applyMode(GL_BLEND, true);
    state.applyAttribute(_depthOff.get());
    state.applyAttribute(_blendTransparent.get());
    drawBins(state, _sizedBlendedList, BLENDED_RUN);

    // Depth stays off from the blended group: additive lights must not hide one another.
    state.applyAttribute(_blendAdditive.get());
    drawBins(state, _sizedAdditiveList, ADDITIVE_RUN);

    gl.PointSize(1.0f);
    gl.Hint(GL_POINT_SMOOTH_HINT, GL_FASTEST);

    // The point size was set behind the state's back; its next apply() must send the stacked one.
    state.haveAppliedAttribute(vrn::StateAttribute::POINT, 0);

    // The array pointers still refer to the bins' memory, so they are dropped before apply()
    // returns to the stacked state.
    state.dirtyAllVertexArrays();
    state.disableAllVertexArrays();
    state.apply();
}

void LightPointDrawable::drawImplementation(vrn::RenderInfo& renderInfo) const
{
    vrn::State* state = renderInfo.getState();
    if (!state)
    {
        if (vrn::isNotifyEnabled(vrn::WARN))
            vrn::notify(vrn::WARN)
                << "Warning: vrnSim::LightPointDrawable::drawImplementation(): no state to draw with"
                << std::endl;
        return;
    }

    state->applyMode(GL_POINT_SMOOTH, true);
    state->applyMode(GL_BLEND, true);
    // Lighting and texturing are switched off so that the points show the colours stored with
    // them.
    state->applyMode(GL_LIGHTING, false);
    state->applyTextureMode(0, GL_TEXTURE_1D, false);
    state->applyTextureMode(0, GL_TEXTURE_2D, false);

    vrn::gl().Hint(GL_POINT_SMOOTH_HINT, GL_NICEST);

    drawGroups(*state);
}

} // namespace vrnSim
