/*
 * Tests a batch of line segments against a scene and marks each as blocked, clear or unknown.
 * Segments are queued with addLOS(), run together by computeIntersections(), and read back by the
 * index addLOS() returned. Hit lists survive clear() as spares, so repeated batches reuse their
 * memory.
 */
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
    if (_spareIntersections.size() < _LOSList.size()) _spareIntersections.resize(_LOSList.size());
    // Swapped slot by slot, so segment i of the next batch gets back the list segment i had in
    // this one.
    for (std::size_t i = 0; i < _LOSList.size(); ++i)
        _spareIntersections[i].swap(_LOSList[i]._intersections);
    _LOSList.clear();
}

unsigned int LineOfSight::addLOS(const vrn::Vec3d& start, const vrn::Vec3d& end)
{
    unsigned int index = static_cast<unsigned int>(_LOSList.size());
    _LOSList.push_back(LOS(start, end));
    if (index < _spareIntersections.size())
    {
        Intersections& hits = _LOSList.back()._intersections;
        hits.swap(_spareIntersections[index]);
        // The spare still holds the hits of an earlier batch; clearing drops them but keeps the
        // room.
        hits.clear();
    }
    return index;
}

void LineOfSight::computeIntersections(vrn::Node* scene, unsigned int traversalMask)
{
    const TerrainQuery::Intersectors intersectors = TerrainQuery::runSegments(
        _intersectionVisitor, _LOSList.size(),
        [this](std::size_t i, vrn::Vec3d& start, vrn::Vec3d& end)
        {
            start = _LOSList[i]._start;
            end = _LOSList[i]._end;
        },
        scene, traversalMask);

    for (std::size_t index = 0; index < _LOSList.size(); ++index)
    {
        LOS& los = _LOSList[index];
        const vrnUtil::LineSegmentIntersector& lsi = intersectors[index];
        los._intersections.clear();
        const unsigned int numHits = lsi.getNumIntersections();
        // Lists are handed on to later batches: room to the next power of two (at least 4) makes
        // the list that must grow for a segment a rare one.
        if (los._intersections.capacity() < numHits)
        {
            // For example, 5 hits reserve room for 8.
            std::size_t room = 4;
            while (room < numHits)
                room *= 2;
            los._intersections.reserve(room);
        }
        for (unsigned int k = 0; k < numHits; ++k)
            los._intersections.push_back(lsi.getWorldIntersectPoint(k));
        los._reason.clear();
        // The order matters: a hit blocks the line even if data was missing elsewhere, while an
        // absence of hits means clear only when the segment was usable and the search complete.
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

// One-off query: its local object starts with a new read callback, and only the hit points are
// returned, so an unknown result looks the same as a clear one.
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
