#include <vrnSim/LineOfSight.h>

#include <vrnUtil/IntersectorGroup.h>
#include <vrnUtil/LineSegmentIntersector.h>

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
    vrn::ref_ptr<vrnUtil::IntersectorGroup> intersectorGroup = new vrnUtil::IntersectorGroup;
    for (const LOS& los : _LOSList)
        intersectorGroup->addIntersector(new vrnUtil::LineSegmentIntersector(los._start, los._end));

    _intersectionVisitor.reset();
    _intersectionVisitor.setTraversalMask(traversalMask);
    _intersectionVisitor.setIntersector(intersectorGroup.get());

    // Without a scene there is nothing to hit; every list still starts again empty.
    if (scene) scene->accept(_intersectionVisitor);

    unsigned int index = 0;
    for (const vrn::ref_ptr<vrnUtil::Intersector>& intersector : intersectorGroup->getIntersectors())
    {
        if (index >= _LOSList.size()) break;
        vrnUtil::LineSegmentIntersector* lsi =
            dynamic_cast<vrnUtil::LineSegmentIntersector*>(intersector.get());
        if (lsi)
        {
            Intersections& intersections = _LOSList[index]._intersections;
            intersections.clear();
            for (const vrnUtil::LineSegmentIntersector::Intersection& hit : lsi->getIntersections())
                intersections.push_back(hit.getWorldIntersectPoint());
        }
        ++index;
    }

    // The group holds the tiles' drawables through its hits; the visitor lets go of it here rather
    // than at the next computation, so that unused tiles can leave the cache meanwhile.
    _intersectionVisitor.setIntersector(nullptr);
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
    if (_dcrc == dcrc) return;
    _dcrc = dcrc;
    _intersectionVisitor.setReadCallback(_dcrc.get());
}

} // namespace vrnSim
