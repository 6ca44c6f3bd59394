#pragma once

#include <vrnSim/DatabaseCacheReadCallback.h>
#include <vrnSim/Export.h>

#include <vrn/Node.h>
#include <vrn/Vec3d.h>
#include <vrn/ref_ptr.h>
#include <vrnUtil/IntersectionVisitor.h>

#include <string>
#include <utility>
#include <vector>

namespace vrnSim
{

/// The terrain profile between two points: where a vertical plane through both cuts the scene,
/// reduced to the uppermost surface, ready for a profile chart.
///
///   ElevationSlice slice;
///   slice.setStartPoint(from);
///   slice.setEndPoint(to);
///   slice.computeIntersections(terrain.get());
///   for (const auto& dh : slice.getDistanceHeightIntersections()) plot(dh.first, dh.second);
///
/// The result comes twice, in one order and with one length: world positions, and (distance along
/// the slice, height) pairs, distance ascending. On a flat world the plane is vertical in z, the
/// distance is horizontal from the start point and the height is z. When the scene root is a
/// CoordinateSystemNode with an ellipsoid, the plane holds the local vertical at the start point,
/// the distance runs along the ellipsoid surface from the start point and the height is above the
/// ellipsoid.
///
/// Where pieces of geometry overlap along the slice (tiles, levels of detail, objects on the
/// ground) the higher one wins. Steps steeper than 100 in 1 (walls, tile skirts) are not joined:
/// the profile shows the lower end and the upper start as separate points. A slice that meets
/// nothing leaves both lists empty.
///
/// Where the slice passed tiles that could not be loaded, the profile is whatever coarser terrain
/// stood in (or nothing); getUncoveredRanges() lists those stretches as distance ranges, merged and
/// ascending, and getUncoveredReason() says why (the first tile's file and loader message).
///
/// Paged terrain is loaded through the tile cache, kept between computations and shareable among
/// queries (setDatabaseCacheReadCallback); with no cache only the tiles already in the scene are
/// cut. One thread at a time per object; copies share the tile cache.
class VRNSIM_EXPORT ElevationSlice
{
public:
    using Vec3dList = std::vector<vrn::Vec3d>;
    using DistanceHeight = std::pair<double, double>;
    using DistanceHeightList = std::vector<DistanceHeight>;
    /// From and to, in distance along the slice.
    using DistanceRange = std::pair<double, double>;
    using DistanceRangeList = std::vector<DistanceRange>;

    ElevationSlice();

    void setStartPoint(const vrn::Vec3d& startPoint) { _startPoint = startPoint; }
    const vrn::Vec3d& getStartPoint() const { return _startPoint; }

    void setEndPoint(const vrn::Vec3d& endPoint) { _endPoint = endPoint; }
    const vrn::Vec3d& getEndPoint() const { return _endPoint; }

    /// The profile of the last computation, world coordinates.
    const Vec3dList& getIntersections() const { return _intersections; }

    /// The same points as (distance, height).
    const DistanceHeightList& getDistanceHeightIntersections() const { return _distanceHeightIntersections; }

    /// Stretches of the last computation's profile that missing tiles leave unknown.
    const DistanceRangeList& getUncoveredRanges() const { return _uncoveredRanges; }
    const std::string& getUncoveredReason() const { return _uncoveredReason; }
    /// True when the last computation saw all the terrain it needed.
    bool isComplete() const { return _uncoveredRanges.empty(); }

    /// Cuts the scene between the start and end points; each computation replaces both lists.
    /// A null scene meets nothing.
    void computeIntersections(vrn::Node* scene, unsigned int traversalMask = 0xffffffff);

    /// One profile with a fresh tile cache: nothing stays loaded after the call.
    static Vec3dList computeElevationSlice(vrn::Node* scene, const vrn::Vec3d& startPoint,
                                           const vrn::Vec3d& endPoint,
                                           unsigned int traversalMask = 0xffffffff);

    /// Null is allowed: paged children then stay unloaded.
    void setDatabaseCacheReadCallback(DatabaseCacheReadCallback* dcrc);
    DatabaseCacheReadCallback* getDatabaseCacheReadCallback() { return _dcrc.get(); }
    const DatabaseCacheReadCallback* getDatabaseCacheReadCallback() const { return _dcrc.get(); }

    void clearDatabaseCache()
    {
        if (_dcrc.valid()) _dcrc->clearDatabaseCache();
    }

protected:
    vrn::Vec3d _startPoint;
    vrn::Vec3d _endPoint;
    Vec3dList _intersections;
    DistanceHeightList _distanceHeightIntersections;
    DistanceRangeList _uncoveredRanges;
    std::string _uncoveredReason;
    vrn::ref_ptr<DatabaseCacheReadCallback> _dcrc;
    vrnUtil::IntersectionVisitor _intersectionVisitor;
};

} // namespace vrnSim
