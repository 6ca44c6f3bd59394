#pragma once

#include <vrnSim/DatabaseCacheReadCallback.h>
#include <vrnSim/Export.h>

#include <vrn/Node.h>
#include <vrn/Vec3d.h>
#include <vrn/ref_ptr.h>
#include <vrnUtil/IntersectionVisitor.h>

#include <string>
#include <vector>

namespace vrnSim
{

/// Where a batch of segments meets a scene, typically terrain: an empty hit list means a clear
/// line of sight.
///
///   LineOfSight los;
///   unsigned int i = los.addLOS(observer, target);
///   los.computeIntersections(terrain.get());
///   if (los.getIntersections(i).empty()) visible();
///
/// All segments are tested in one traversal. Hits are world points, nearest the start first, and
/// each computation replaces the previous lists. Paged terrain is loaded on demand through the
/// tile cache, which the object keeps between computations and which several queries may share
/// (setDatabaseCacheReadCallback); with no cache only the tiles already in the scene are used.
///
/// Every segment also gets a status: BLOCKED when it meets the terrain (the hits are real, even
/// where tiles are missing elsewhere), CLEAR when it meets nothing and all the terrain it passes
/// was there, and UNKNOWN when it meets nothing but a tile it needed could not be loaded, or its
/// coordinates are not finite: a missing tile never reads as a clear view. getReason() says why
/// (the tile and the loader's message).
///
/// Indices passed to the accessors must be below getNumLOS(). One thread at a time per object;
/// copies share the tile cache.
class VRNSIM_EXPORT LineOfSight
{
public:
    using Intersections = std::vector<vrn::Vec3d>;

    enum Status
    {
        CLEAR,
        BLOCKED,
        UNKNOWN
    };

    LineOfSight();

    void clear();

    /// Returns the index of the new segment.
    unsigned int addLOS(const vrn::Vec3d& start, const vrn::Vec3d& end);
    unsigned int getNumLOS() const { return static_cast<unsigned int>(_LOSList.size()); }

    void setStartPoint(unsigned int i, const vrn::Vec3d& start) { _LOSList[i]._start = start; }
    const vrn::Vec3d& getStartPoint(unsigned int i) const { return _LOSList[i]._start; }

    void setEndPoint(unsigned int i, const vrn::Vec3d& end) { _LOSList[i]._end = end; }
    const vrn::Vec3d& getEndPoint(unsigned int i) const { return _LOSList[i]._end; }

    /// The hits of the last computation, world coordinates, nearest the start first.
    const Intersections& getIntersections(unsigned int i) const { return _LOSList[i]._intersections; }

    /// The status of the last computation (CLEAR before any).
    Status getStatus(unsigned int i) const { return _LOSList[i]._status; }
    /// Why the status is UNKNOWN; empty otherwise.
    const std::string& getReason(unsigned int i) const { return _LOSList[i]._reason; }

    void computeIntersections(vrn::Node* scene, unsigned int traversalMask = 0xffffffff);

    /// One segment with a fresh tile cache: nothing stays loaded after the call.
    static Intersections computeIntersections(vrn::Node* scene, const vrn::Vec3d& start,
                                              const vrn::Vec3d& end, unsigned int traversalMask = 0xffffffff);

    /// Null is allowed: paged children then stay unloaded.
    void setDatabaseCacheReadCallback(DatabaseCacheReadCallback* dcrc);
    DatabaseCacheReadCallback* getDatabaseCacheReadCallback() { return _dcrc.get(); }
    const DatabaseCacheReadCallback* getDatabaseCacheReadCallback() const { return _dcrc.get(); }

    void clearDatabaseCache()
    {
        if (_dcrc.valid()) _dcrc->clearDatabaseCache();
    }

protected:
    struct LOS
    {
        LOS(const vrn::Vec3d& start, const vrn::Vec3d& end) : _start(start), _end(end) {}

        vrn::Vec3d _start;
        vrn::Vec3d _end;
        Intersections _intersections;
        Status _status = CLEAR;
        std::string _reason;
    };

    using LOSList = std::vector<LOS>;

    LOSList _LOSList;
    vrn::ref_ptr<DatabaseCacheReadCallback> _dcrc;
    vrnUtil::IntersectionVisitor _intersectionVisitor;

private:
    /// The hit lists of the segments cleared away, by index, with their memory: segment i added
    /// again takes list i, so that repeated batches allocate nothing per segment.
    std::vector<Intersections> _spareIntersections;
};

} // namespace vrnSim
