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

/// How high a batch of points lies above the terrain beneath them.
///
///   HeightAboveTerrain hat;
///   unsigned int i = hat.addPoint(aircraftPosition);
///   hat.computeIntersections(terrain.get());
///   double agl = hat.getHeightAboveTerrain(i);
///
/// Each point casts one segment down to the lowest height: along -z in a flat world, along the
/// local vertical of the ellipsoid when the scene is a CoordinateSystemNode with an ellipsoid
/// model (a geocentric world). The answer is the distance to the first surface on the way. A point
/// with nothing below it, down to the lowest height, keeps its height above the ellipsoid (or its
/// z in a flat world). Points under the surface are not clamped: their segment looks for a lower
/// surface.
///
/// All points are handled in one traversal; paged terrain comes through the tile cache, kept
/// between computations and shareable with other queries (setDatabaseCacheReadCallback). In a
/// geocentric world each point's latitude, longitude (radians) and height are written at level 3.
///
/// A point is UNKNOWN when a tile that might hold the first surface below it could not be loaded
/// (its segment meets that tile's bound before any hit), or its coordinates are not finite; its
/// height then keeps the value the computation gave it, and getReason() says why.
///
/// Indices passed to the accessors must be below getNumPoints(). One thread at a time per object;
/// copies share the tile cache.
class VRNSIM_EXPORT HeightAboveTerrain
{
public:
    enum Status
    {
        KNOWN,
        UNKNOWN
    };

    HeightAboveTerrain();

    void clear();

    /// Returns the index of the new point; its height reads 0 until computed.
    unsigned int addPoint(const vrn::Vec3d& point);
    unsigned int getNumPoints() const { return static_cast<unsigned int>(_HATList.size()); }

    void setPoint(unsigned int i, const vrn::Vec3d& point) { _HATList[i]._point = point; }
    const vrn::Vec3d& getPoint(unsigned int i) const { return _HATList[i]._point; }

    double getHeightAboveTerrain(unsigned int i) const { return _HATList[i]._hat; }
    /// Of the last computation (KNOWN before any).
    Status getStatus(unsigned int i) const { return _HATList[i]._status; }
    /// Why the height is UNKNOWN; empty otherwise.
    const std::string& getReason(unsigned int i) const { return _HATList[i]._reason; }

    /// Where every downward segment ends: a height above the ellipsoid, or a z in a flat world.
    void setLowestHeight(double lowestHeight) { _lowestHeight = lowestHeight; }
    double getLowestHeight() const { return _lowestHeight; }

    void computeIntersections(vrn::Node* scene, unsigned int traversalMask = 0xffffffff);

    /// One point with a fresh tile cache and the default lowest height.
    static double computeHeightAboveTerrain(vrn::Node* scene, const vrn::Vec3d& point,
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
    struct HAT
    {
        explicit HAT(const vrn::Vec3d& point) : _point(point), _hat(0.0) {}

        vrn::Vec3d _point;
        double _hat;
        Status _status = KNOWN;
        std::string _reason;
    };

    using HATList = std::vector<HAT>;

    double _lowestHeight;
    HATList _HATList;
    vrn::ref_ptr<DatabaseCacheReadCallback> _dcrc;
    vrnUtil::IntersectionVisitor _intersectionVisitor;
};

} // namespace vrnSim
