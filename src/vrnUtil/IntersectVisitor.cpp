/*
 * Tests many line segments in one traversal by giving each its own LineSegmentIntersector inside a
 * shared group, which is the visitor's root intersector. A segment has to be added before the
 * traversal that is to test it. Afterwards getHitList() finds its hits by the pointer it was added
 * with.
 */
#include <vrnUtil/IntersectVisitor.h>

namespace vrnUtil
{

IntersectVisitor::IntersectVisitor() : _group(new IntersectorGroup)
{
    setIntersector(_group.get());
}

IntersectVisitor::~IntersectVisitor() = default;

void IntersectVisitor::reset()
{
    _segments.clear();
    _group->clear();
    IntersectionVisitor::reset();
    // The base reset() keeps whatever root is set, so the group is made the root again here.
    setIntersector(_group.get());
}

void IntersectVisitor::addLineSegment(vrn::LineSegment* seg)
{
    if (!seg) return;
    for (const SegmentQuery& query : _segments)
        if (query._segment.get() == seg) return;
    SegmentQuery query;
    query._segment = seg;
    query._intersector = new LineSegmentIntersector(seg->start(), seg->end());
    _group->addIntersector(query._intersector.get());
    _segments.push_back(query);
}

bool IntersectVisitor::hits()
{
    return _group->containsIntersections();
}

IntersectVisitor::HitList& IntersectVisitor::getHitList(const vrn::LineSegment* seg)
{
    for (SegmentQuery& query : _segments)
    {
        if (query._segment.get() != seg) continue;
        // Rebuilt on every call: the visitor cannot tell when a traversal has ended.
        query._hits.clear();
        for (const LineSegmentIntersector::Intersection& intersection :
             query._intersector->getIntersections())
            query._hits.emplace_back(intersection);
        return query._hits;
    }
    _noHits.clear();
    return _noHits;
}

} // namespace vrnUtil
