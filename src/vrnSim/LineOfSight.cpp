#include <vrnSim/LineOfSight.h>

#include "Implementation/TerrainQuery.h"

namespace vrnSim
{

LineOfSight::LineOfSight() : _dcrc(new DatabaseCacheReadCallback)
{
    _intersectionVisitor.setReadCallback(_dcrc.get());
}

void LineOfSight::clear()
{
    _LOSList.clear();
}

unsigned int LineOfSight::addLOS(const vrn::Vec3d& start, const vrn::Vec3d& end)
{
    unsigned int index = static_cast<unsigned int>(_LOSList.size());
    _LOSList.push_back(LOS(start, end));
    return index;
}

void LineOfSight::computeIntersections(vrn::Node* scene, unsigned int traversalMask)
{
    std::vector<TerrainQuery::Segment> segments;
    segments.reserve(_LOSList.size());
    for (const LOS& los : _LOSList)
        segments.emplace_back(los._start, los._end);
    const TerrainQuery::Intersectors intersectors =
        TerrainQuery::runSegments(_intersectionVisitor, segments, scene, traversalMask);

    for (std::size_t index = 0; index < _LOSList.size(); ++index)
    {
        LOS& los = _LOSList[index];
        const vrnUtil::LineSegmentIntersector& lsi = intersectors[index];
        los._intersections.clear();
        const unsigned int numHits = lsi.getNumIntersections();
        los._intersections.reserve(numHits);
        for (unsigned int k = 0; k < numHits; ++k)
            los._intersections.push_back(lsi.getWorldIntersectPoint(k));
        los._reason.clear();
        if (!los._intersections.empty())
            los._status = BLOCKED;
        else if (!TerrainQuery::usable(los._start, los._end))
        {
            los._status = UNKNOWN;
            los._reason = TerrainQuery::unusableReason();
        }
        else if (!lsi.isComplete())
        {
            los._status = UNKNOWN;
            los._reason = lsi.getMissingDataReason();
        }
        else
            los._status = CLEAR;
    }
}

LineOfSight::Intersections LineOfSight::computeIntersections(vrn::Node* scene, const vrn::Vec3d& start,
                                                             const vrn::Vec3d& end,
                                                             unsigned int traversalMask)
{
    LineOfSight los;
    unsigned int index = los.addLOS(start, end);
    los.computeIntersections(scene, traversalMask);
    return los.getIntersections(index);
}

void LineOfSight::setDatabaseCacheReadCallback(DatabaseCacheReadCallback* dcrc)
{
    TerrainQuery::setCache(_dcrc, _intersectionVisitor, dcrc);
}

} // namespace vrnSim
