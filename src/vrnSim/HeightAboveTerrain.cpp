#include <vrnSim/HeightAboveTerrain.h>

#include "Implementation/TerrainQuery.h"

#include <vrn/Notify.h>

#include <cmath>

namespace vrnSim
{

HeightAboveTerrain::HeightAboveTerrain() : _lowestHeight(-1000.0), _dcrc(new DatabaseCacheReadCallback)
{
    _intersectionVisitor.setReadCallback(_dcrc.get());
}

void HeightAboveTerrain::clear()
{
    _HATList.clear();
}

unsigned int HeightAboveTerrain::addPoint(const vrn::Vec3d& point)
{
    unsigned int index = static_cast<unsigned int>(_HATList.size());
    _HATList.push_back(HAT(point));
    return index;
}

void HeightAboveTerrain::computeIntersections(vrn::Node* scene, unsigned int traversalMask)
{
    const vrn::EllipsoidModel* em = TerrainQuery::ellipsoidOf(scene);

    // Each point's segment goes straight into its intersector; the point keeps its fallback
    // height, and for now in its status whether the segment can be intersected at all.
    auto segment = [&](std::size_t index, vrn::Vec3d& start, vrn::Vec3d& end)
    {
        HAT& hat = _HATList[index];
        const vrn::Vec3d& point = hat._point;
        start = point;
        if (em)
        {
            // The ellipsoid's own conversion rather than a one-step estimate: the latter breaks
            // down on and near the polar axis (wrong hemisphere, heights off by the radius).
            double latitude = 0.0, longitude = 0.0, height = 0.0;
            em->convertXYZToLatLongHeight(point.x(), point.y(), point.z(), latitude, longitude, height);

            vrn::Vec3d up(std::cos(latitude) * std::cos(longitude), std::cos(latitude) * std::sin(longitude),
                          std::sin(latitude));

            hat._hat = height;

            if (vrn::isNotifyEnabled(vrn::NOTICE))
                vrn::notify(vrn::NOTICE) << "lat = " << latitude << " longitude = " << longitude
                                         << " height = " << height << std::endl;

            end = point - up * (height - _lowestHeight);
        }
        else
        {
            hat._hat = point.z();
            end = vrn::Vec3d(point.x(), point.y(), _lowestHeight);
        }
        hat._status = TerrainQuery::usable(start, end) ? KNOWN : UNKNOWN;
    };
    const TerrainQuery::Intersectors intersectors =
        TerrainQuery::runSegments(_intersectionVisitor, _HATList.size(), segment, scene, traversalMask);

    for (std::size_t index = 0; index < _HATList.size(); ++index)
    {
        HAT& hat = _HATList[index];
        const vrnUtil::LineSegmentIntersector& lsi = intersectors[index];
        const bool found = lsi.getNumIntersections() > 0;
        if (found) hat._hat = (hat._point - lsi.getWorldIntersectPoint(0)).length();
        hat._reason.clear();
        if (hat._status == UNKNOWN)
            hat._reason = TerrainQuery::unusableReason();
        else if (!lsi.isComplete() &&
                 lsi.getMissingDataRatio() <= (found ? lsi.getIntersectionRatio(0) : 2.0))
        {
            // A surface above the one found, or the only one, may lie in the tile that is missing.
            // With nothing missing and nothing found, the answer is the point's own height.
            hat._status = UNKNOWN;
            hat._reason = lsi.getMissingDataReason();
        }
    }
}

double HeightAboveTerrain::computeHeightAboveTerrain(vrn::Node* scene, const vrn::Vec3d& point,
                                                     unsigned int traversalMask)
{
    HeightAboveTerrain hat;
    unsigned int index = hat.addPoint(point);
    hat.computeIntersections(scene, traversalMask);
    return hat.getHeightAboveTerrain(index);
}

void HeightAboveTerrain::setDatabaseCacheReadCallback(DatabaseCacheReadCallback* dcrc)
{
    TerrainQuery::setCache(_dcrc, _intersectionVisitor, dcrc);
}

} // namespace vrnSim
