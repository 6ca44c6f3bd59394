#pragma once

#include <vrnSim/Export.h>

#include <vrn/BlendFunc.h>
#include <vrn/Depth.h>
#include <vrn/Drawable.h>
#include <vrn/Vec3f.h>
#include <vrn/Vec4f.h>
#include <vrn/ref_ptr.h>

#include <Loomwork/Mutex.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace vrn
{
class State;
}

namespace vrnSim
{

/// The batch that light point nodes fill during the cull and that draws their lights as GL points.
///
/// Positions arrive already in eye coordinates, so the drawable is drawn with no model-view matrix
/// of its own. Lights go into one of three groups, each drawn with its own blending and depth
/// state: opaque (depth writes on), blended (alpha over the scene) and additive (alpha added to the
/// scene); the last two leave the depth buffer alone. Within a group a light sits in a size bin:
/// bin k is drawn with point size k + 1, one interleaved array and one draw call per non-empty bin.
///
/// A LightPointNode makes the drawable and keeps it as user data of the cull's state graph; you
/// rarely make one yourself. Per frame the owner calls reset() (empties the bins but keeps their
/// storage, so a steady scene refills them without allocating), then add*LightPoint() per light,
/// and updateSimulationTime() once, which gives blink sequences their time interval.
///
/// A node large enough to be culled over several threads leaves each thread's lights in runs of
/// bins of their own, behind the ones already stored; a bin is drawn run after run, so GL sees the
/// same points in the same order as if one thread had stored them all. The getters join the runs
/// into the bins the first time they are asked after such a cull; the draw never needs to.
///
/// Not for display lists: what it draws changes every frame. clone() and cloneType() both give a
/// new, empty drawable.
class VRNSIM_EXPORT LightPointDrawable : public vrn::Drawable
{
public:
    /// One stored light exactly as GL_C4UB_V3F reads it: four colour bytes (red, green, blue, alpha
    /// in memory) then three position floats, 16 bytes with no padding, so a bin is handed to GL
    /// as it is.
    struct ColorPosition
    {
        unsigned int first;
        vrn::Vec3f second;

        ColorPosition() : first(0u) {}
        ColorPosition(unsigned int color, const vrn::Vec3f& position) : first(color), second(position) {}
    };

    /// Hands out storage for the stored lights. Growing a bin with resize() leaves the new
    /// records unset instead of zeroing them: the cull sizes a bin for its lights first and then
    /// writes every record, often from several threads at once, and zeroing would be a second
    /// pass over memory that is about to be overwritten. Everything else behaves as
    /// std::allocator, except that storage is 16-byte aligned.
    template <class T> struct RecordAllocator
    {
        using value_type = T;
        static constexpr std::size_t kRecordAlignment = 16;

        RecordAllocator() = default;
        template <class U> RecordAllocator(const RecordAllocator<U>&) noexcept {}

        // 16-byte aligned: every record then fills one aligned vector register's worth of memory,
        // which the parallel cull's copy writes with aligned vector stores.
        T* allocate(std::size_t n)
        {
            return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(kRecordAlignment)));
        }
        void deallocate(T* p, std::size_t) noexcept
        {
            ::operator delete(p, std::align_val_t(kRecordAlignment));
        }

        /// Left unset: the record is trivially copyable and is written before it is read.
        void construct(ColorPosition*) noexcept {}
        template <class U, class... Args> void construct(U* p, Args&&... args)
        {
            ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
        }

        template <class U> bool operator==(const RecordAllocator<U>&) const noexcept { return true; }
        template <class U> bool operator!=(const RecordAllocator<U>&) const noexcept { return false; }
    };

    /// A vector in all but growth: resize() leaves the new records unset (see RecordAllocator).
    using LightPointList = std::vector<ColorPosition, RecordAllocator<ColorPosition>>;
    /// Indexed by size bin.
    using SizedLightPointList = std::vector<LightPointList>;

    /// How asRGBA() orders the packed colour so the bytes come out red first in memory.
    enum ByteOrder
    {
        BIG_ENDIAN_BYTE_ORDER = 0,
        LITTLE_ENDIAN_BYTE_ORDER = 1
    };

    LightPointDrawable();
    /// Copies the clock and the stored lights; the four state attributes are shared.
    LightPointDrawable(const LightPointDrawable& drawable, const vrn::CopyOp& copyop = vrn::CopyOp());

    // Clones start empty (the lights are one frame's cull output); libraryName() stays the core
    // drawable's.
    vrn::Object* cloneType() const override { return new LightPointDrawable(); }
    vrn::Object* clone(const vrn::CopyOp&) const override { return new LightPointDrawable(); }
    bool isSameKindAs(const vrn::Object* obj) const override
    {
        return dynamic_cast<const LightPointDrawable*>(obj) != nullptr;
    }
    const char* className() const override { return "LightPointDrawable"; }

    /// Copies byte order, clock and stored lights, and shares the state attributes.
    LightPointDrawable& operator=(const LightPointDrawable& rhs);

    /// The box of every stored position, in eye coordinates; invalid when nothing is stored.
    vrn::BoundingBox computeBound() const override;

    void drawImplementation(vrn::RenderInfo& renderInfo) const override;

    /// Empties every bin of every group; the bins and their storage stay.
    void reset();

    // Each adds one light to a size bin (drawn at pointSize + 1 pixels), growing the group when the
    // bin does not exist yet. The bound is not dirtied: the cull fills the drawable after bounds
    // have been used, and the leaf is drawn without culling.
    void addOpaqueLightPoint(unsigned int pointSize, const vrn::Vec3f& position, const vrn::Vec4f& color)
    {
        addTo(_sizedOpaqueList, pointSize, position, color);
    }
    void addAdditiveLightPoint(unsigned int pointSize, const vrn::Vec3f& position, const vrn::Vec4f& color)
    {
        addTo(lastRun(ADDITIVE_RUN), pointSize, position, color);
    }
    void addBlendedLightPoint(unsigned int pointSize, const vrn::Vec3f& position, const vrn::Vec4f& color)
    {
        addTo(lastRun(BLENDED_RUN), pointSize, position, color);
    }

    /// Packs a colour (each channel clamped to [0, 1], a non-number taken as 0) so that its bytes
    /// lie in memory as red, green, blue, alpha.
    unsigned int asRGBA(const vrn::Vec4f& color) const
    {
        const unsigned int r = channelByte(color._v[0]);
        const unsigned int g = channelByte(color._v[1]);
        const unsigned int b = channelByte(color._v[2]);
        const unsigned int a = channelByte(color._v[3]);
        return _byteOrder == LITTLE_ENDIAN_BYTE_ORDER ? (a << 24) | (b << 16) | (g << 8) | r
                                                      : (r << 24) | (g << 16) | (b << 8) | a;
    }

    ByteOrder getByteOrder() const { return _byteOrder; }

    /// Starts the clock: the time is t and the interval 0.
    void setSimulationTime(double time)
    {
        _simulationTime = time;
        _simulationTimeInterval = 0.0;
    }
    /// Advances the clock; a clock running backwards gives an interval of 0.
    void updateSimulationTime(double time)
    {
        const double interval = time - _simulationTime;
        _simulationTimeInterval = interval > 0.0 ? interval : 0.0;
        _simulationTime = time;
    }
    double getSimulationTime() const { return _simulationTime; }
    double getSimulationTimeInterval() const { return _simulationTimeInterval; }

    // Each holds every light stored since the last reset(), in the order stored. After a split
    // cull the first call joins the runs into the bins: not while the drawable is being drawn or
    // filled on another thread.
    const SizedLightPointList& getSizedOpaqueList() const { return _sizedOpaqueList; }
    const SizedLightPointList& getSizedAdditiveList() const
    {
        joinRuns();
        return _sizedAdditiveList;
    }
    const SizedLightPointList& getSizedBlendedList() const
    {
        joinRuns();
        return _sizedBlendedList;
    }

protected:
    ~LightPointDrawable() override;

    static unsigned int channelByte(float value)
    {
        const float scaled = value * 255.0f;
        if (!(scaled > 0.0f)) return 0u; // also catches a non-number
        if (scaled >= 255.0f) return 255u;
        return static_cast<unsigned int>(scaled);
    }

    void addTo(SizedLightPointList& list, unsigned int pointSize, const vrn::Vec3f& position,
               const vrn::Vec4f& color)
    {
        if (pointSize >= list.size()) list.resize(static_cast<size_t>(pointSize) + 1);
        list[pointSize].emplace_back(asRGBA(color), position);
    }

    /// Everything after the opening set-up: the three groups with their depth and blending, then
    /// GL back to what the state expects. The sprite drawable shares it.
    void drawGroups(vrn::State& state) const;
    /// Draws a group's bins in size order, each bin's runs one after the other (run is
    /// ADDITIVE_RUN or BLENDED_RUN for the groups that have runs, NO_RUNS for the opaque one).
    void drawBins(vrn::State& state, const SizedLightPointList& list, int run) const;

    static ByteOrder hostByteOrder();

    ByteOrder _byteOrder;
    double _simulationTime;
    double _simulationTimeInterval;

    SizedLightPointList _sizedOpaqueList;
    // Mutable so that the getters can join the runs into them.
    mutable SizedLightPointList _sizedAdditiveList;
    mutable SizedLightPointList _sizedBlendedList;

    vrn::ref_ptr<vrn::Depth> _depthOff;
    vrn::ref_ptr<vrn::Depth> _depthOn;
    vrn::ref_ptr<vrn::BlendFunc> _blendAdditive;
    vrn::ref_ptr<vrn::BlendFunc> _blendTransparent;

    // Runs: when a large node is culled in parallel, every task after the first stores its lights
    // in an (additive, blended) pair of bins of its own, _runs[2 i] and _runs[2 i + 1] for run i;
    // the first task stores behind the lights already there. The lights of bin k are then those of
    // the groups' own bin k followed by bin k of each run in use, in order, and whatever is stored
    // next goes into the last run. Pairs beyond those in use keep their storage from frame to
    // frame, so that a steady scene allocates nothing; runs are never copied with the drawable.
    friend class LightPointNode;

    enum
    {
        NO_RUNS = -1,
        ADDITIVE_RUN = 0,
        BLENDED_RUN = 1
    };

    /// Where the next additive (ADDITIVE_RUN) or blended (BLENDED_RUN) lights go.
    SizedLightPointList& lastRun(int group)
    {
        const std::size_t runs = _numRuns.load(std::memory_order_relaxed);
        if (runs == 0) return group == ADDITIVE_RUN ? _sizedAdditiveList : _sizedBlendedList;
        return _runs[2 * (runs - 1) + static_cast<std::size_t>(group)];
    }
    /// Puts count empty runs behind those in use. References to earlier runs do not survive it.
    void appendRuns(std::size_t count);
    /// Empties the runs and takes them out of use; their storage stays.
    void clearRuns();
    SizedLightPointList& run(std::size_t index, int group)
    {
        return _runs[2 * index + static_cast<std::size_t>(group)];
    }
    std::size_t getNumRuns() const { return _numRuns.load(std::memory_order_relaxed); }

    /// Moves the runs' lights into the groups' own bins, so that each bin holds its lights in one
    /// array. Safe for readers on several threads at once; not while lights are being stored.
    void joinRuns() const
    {
        if (_numRuns.load(std::memory_order_acquire) != 0) joinRunsLocked();
    }
    void joinRunsLocked() const;

    mutable std::vector<SizedLightPointList> _runs;
    mutable std::atomic<std::size_t> _numRuns{0};
    mutable Loomwork::Mutex _joinMutex;
};

static_assert(sizeof(vrn::Vec3f) == 12, "Vec3f must be three packed floats");
static_assert(std::is_standard_layout<LightPointDrawable::ColorPosition>::value,
              "ColorPosition is read by GL as raw memory");
static_assert(sizeof(LightPointDrawable::ColorPosition) == 16, "GL_C4UB_V3F records are 16 bytes");
static_assert(offsetof(LightPointDrawable::ColorPosition, first) == 0, "colour bytes come first");
static_assert(offsetof(LightPointDrawable::ColorPosition, second) == 4, "position follows the colour");
static_assert(std::is_trivially_copyable<LightPointDrawable::ColorPosition>::value &&
                  std::is_trivially_destructible<LightPointDrawable::ColorPosition>::value,
              "records left unset by RecordAllocator are only ever overwritten");

} // namespace vrnSim
