#include <vrnSim/HeightAboveTerrain.h>

#include <vrn/CoordinateSystemNode.h>
#include <vrn/Notify.h>
#include <vrnUtil/IntersectorGroup.h>
#include <vrnUtil/LineSegmentIntersector.h>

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
    vrn::CoordinateSystemNode* csn = dynamic_cast<vrn::CoordinateSystemNode*>(scene);
    const vrn::EllipsoidModel* em = csn ? csn->getEllipsoidModel() : nullptr;

    vrn::ref_ptr<vrnUtil::IntersectorGroup> intersectorGroup = new vrnUtil::IntersectorGroup;
    for (HAT& hat : _HATList)
    {
        const vrn::Vec3d& point = hat._point;
        vrn::Vec3d end;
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

        intersectorGroup->addIntersector(new vrnUtil::LineSegmentIntersector(point, end));
    }

    _intersectionVisitor.reset();
    _intersectionVisitor.setTraversalMask(traversalMask);
    _intersectionVisitor.setIntersector(intersectorGroup.get());

    if (scene) scene->accept(_intersectionVisitor);

    unsigned int index = 0;
    for (const vrn::ref_ptr<vrnUtil::Intersector>& intersector : intersectorGroup->getIntersectors())
    {
        if (index >= _HATList.size()) break;
        vrnUtil::LineSegmentIntersector* lsi =
            dynamic_cast<vrnUtil::LineSegmentIntersector*>(intersector.get());
        if (lsi && !lsi->getIntersections().empty())
        {
            const vrnUtil::LineSegmentIntersector::Intersection& first = *lsi->getIntersections().begin();
            _HATList[index]._hat = (_HATList[index]._point - first.getWorldIntersectPoint()).length();
        }
        ++index;
    }

    // Lets go of the hits, and through them of the tiles' drawables, until the next computation.
    _intersectionVisitor.setIntersector(nullptr);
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
    if (_dcrc == dcrc) return;
    _dcrc = dcrc;
    _intersectionVisitor.setReadCallback(_dcrc.get());
}

} // namespace vrnSim
