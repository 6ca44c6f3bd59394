#pragma once

// What the terrain queries (line of sight, height above terrain, elevation slice) share: finding
// the scene's ellipsoid, keeping the tile cache on the visitor, and running one traversal.

#include <vrnSim/DatabaseCacheReadCallback.h>

#include <vrn/CoordinateSystemNode.h>
#include <vrn/Vec3d.h>
#include <vrn/ref_ptr.h>
#include <vrnUtil/IntersectionVisitor.h>
#include <vrnUtil/IntersectorGroup.h>
#include <vrnUtil/LineSegmentIntersector.h>

#include <cmath>
#include <utility>
#include <vector>

namespace vrnSim
{
namespace TerrainQuery
{

/// The ellipsoid of a geocentric world: the scene's own when it is a coordinate system node that
/// has one, else null (a flat world).
inline vrn::EllipsoidModel* ellipsoidOf(vrn::Node* scene)
{
    vrn::CoordinateSystemNode* csn = dynamic_cast<vrn::CoordinateSystemNode*>(scene);
    return csn ? csn->getEllipsoidModel() : nullptr;
}

/// Replaces the kept tile cache (null allowed) and hands it to the visitor.
inline void setCache(vrn::ref_ptr<DatabaseCacheReadCallback>& kept, vrnUtil::IntersectionVisitor& iv,
                     DatabaseCacheReadCallback* cache)
{
    if (kept == cache) return;
    kept = cache;
    iv.setReadCallback(kept.get());
}

/// One traversal of the scene with the intersector; a null scene meets nothing. The visitor lets
/// go of the intersector afterwards: its hits hold the tiles' drawables, and unused tiles may then
/// leave the cache before the next computation.
inline void run(vrnUtil::IntersectionVisitor& iv, vrnUtil::Intersector* intersector, vrn::Node* scene,
                unsigned int traversalMask)
{
    iv.reset();
    iv.setTraversalMask(traversalMask);
    iv.setIntersector(intersector);
    if (scene) scene->accept(iv);
    iv.setIntersector(nullptr);
}

/// How many intersectors ahead a pass over a batch asks for.
constexpr std::size_t AHEAD = 8;

/// Asks for the cache lines of an intersector that a pass over a batch reads or writes.
inline void prefetchIntersector(const void* intersector)
{
    const char* p = static_cast<const char*>(intersector);
    constexpr std::size_t size = sizeof(vrnUtil::LineSegmentIntersector);
    for (std::size_t offset = 0; offset < size; offset += 64)
        __builtin_prefetch(p + offset, 1);
    __builtin_prefetch(p + size - 1, 1);
}

/// The group a thread ran its last batch through, with its segment intersectors, forgotten and
/// kept for the next batch: a query repeated many times then allocates nothing per segment once it
/// has been that large before. Null while a batch uses it.
inline vrn::ref_ptr<vrnUtil::IntersectorGroup>& keptGroup()
{
    thread_local vrn::ref_ptr<vrnUtil::IntersectorGroup> group;
    return group;
}

/// The thread's segment intersectors beyond its last batch's count, reset, for a larger batch.
inline vrnUtil::IntersectorGroup::Intersectors& keptSpares()
{
    thread_local vrnUtil::IntersectorGroup::Intersectors spares;
    return spares;
}

/// The intersectors of a batch, in the order of its segments; the group holds them. When it goes,
/// the results are forgotten (the hits hold the tiles' drawables, which may then leave the tile
/// cache) and the group goes back to its thread for the next batch.
class Intersectors
{
public:
    explicit Intersectors(vrnUtil::IntersectorGroup* group) : _group(group) {}
    Intersectors(const Intersectors&) = delete;
    Intersectors& operator=(const Intersectors&) = delete;
    ~Intersectors()
    {
        _group->reset();
        keptGroup() = _group;
    }

    /// Intersector i; read in order, the ones after it are asked for on the way.
    const vrnUtil::LineSegmentIntersector& operator[](std::size_t i) const
    {
        const vrnUtil::IntersectorGroup::Intersectors& members = _group->getIntersectors();
        if (i + AHEAD < members.size()) prefetchIntersector(members[i + AHEAD].get());
        return static_cast<const vrnUtil::LineSegmentIntersector&>(*members[i]);
    }

private:
    vrn::ref_ptr<vrnUtil::IntersectorGroup> _group;
};

/// Runs count segments in one traversal, through a group; segment(i, start, end) gives the ends
/// of segment i, written straight into its intersector. The intersectors come back in the order
/// of the segments.
template <class Ends>
Intersectors runSegments(vrnUtil::IntersectionVisitor& iv, std::size_t count, Ends&& segment,
                         vrn::Node* scene, unsigned int traversalMask)
{
    // The thread's kept group, taken so that a batch run meanwhile (from a read callback) makes
    // its own; its members were reset when the last batch let them go.
    vrn::ref_ptr<vrnUtil::IntersectorGroup> group = keptGroup();
    keptGroup() = nullptr;
    if (!group) group = new vrnUtil::IntersectorGroup;
    vrnUtil::IntersectorGroup::Intersectors& members = group->getIntersectors();
    // Members beyond this batch wait aside (reset with the rest) for a larger one.
    vrnUtil::IntersectorGroup::Intersectors& spares = keptSpares();
    if (members.size() > count)
    {
        for (std::size_t i = members.size(); i-- > count;)
            spares.push_back(std::move(members[i]));
        members.resize(count);
    }
    vrn::Vec3d start, end;
    for (std::size_t i = 0; i < members.size(); ++i)
    {
        // The intersectors of a batch kept from an earlier query lie wherever they were made:
        // the next ones are asked for on the way.
        if (i + AHEAD < members.size()) prefetchIntersector(members[i + AHEAD].get());
        auto* lsi = static_cast<vrnUtil::LineSegmentIntersector*>(members[i].get());
        segment(i, start, end);
        lsi->setStart(start);
        lsi->setEnd(end);
    }
    members.reserve(count);
    for (std::size_t i = members.size(); i < count; ++i)
    {
        segment(i, start, end);
        if (spares.empty())
        {
            group->addIntersector(new vrnUtil::LineSegmentIntersector(start, end));
            continue;
        }
        auto* lsi = static_cast<vrnUtil::LineSegmentIntersector*>(spares.back().get());
        lsi->setStart(start);
        lsi->setEnd(end);
        group->addIntersector(lsi);
        spares.pop_back();
    }
    run(iv, group.get(), scene, traversalMask);
    return Intersectors(group.get());
}

/// Whether a segment can be intersected at all: finite ends whose difference does not overflow.
inline bool usable(const vrn::Vec3d& start, const vrn::Vec3d& end)
{
    // An end that is not finite makes the difference infinite or NaN: the difference alone tells.
    const vrn::Vec3d d = end - start;
    return std::isfinite(d[0]) && std::isfinite(d[1]) && std::isfinite(d[2]);
}

/// The reason given for a query whose coordinates cannot be intersected.
inline const char* unusableReason()
{
    return "coordinates not finite or beyond the range of a double";
}

} // namespace TerrainQuery
} // namespace vrnSim
