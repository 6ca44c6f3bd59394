#include <vrnSim/VisibilityGroup.h>

#include <vrnUtil/CullVisitor.h>
#include <vrnUtil/IntersectVisitor.h>

#include <vrn/LineSegment.h>

namespace vrnSim
{

VisibilityGroup::VisibilityGroup() = default;

VisibilityGroup::VisibilityGroup(const VisibilityGroup& vg, const vrn::CopyOp& copyop)
    : vrn::Group(vg, copyop)
{
}

VisibilityGroup::~VisibilityGroup() = default;

void VisibilityGroup::setVisibilityVolume(vrn::Node* volume)
{
    if (_visibilityVolume == volume) return;
    _visibilityVolume = volume;
}

void VisibilityGroup::traverse(vrn::NodeVisitor& nv)
{
    vrnUtil::CullVisitor* cv = nv.getTraversalMode() == vrn::NodeVisitor::TRAVERSE_ACTIVE_CHILDREN &&
                                       nv.getVisitorType() == vrn::NodeVisitor::CULL_VISITOR
                                   ? dynamic_cast<vrnUtil::CullVisitor*>(&nv)
                                   : nullptr;
    // A visitor that only claims to cull has no eye to test; it sees the group as a plain group.
    if (!cv)
    {
        vrn::Group::traverse(nv);
        return;
    }
    if (isVisibleFrom(cv->getEyeLocal(), cv->getLookVectorLocal())) vrn::Group::traverse(nv);
}

bool VisibilityGroup::isVisibleFrom(const vrn::Vec3f& eye, const vrn::Vec3f& look)
{
    if (!_visibilityVolume) return false;

    float length = _segmentLength;
    if (length == 0.0f) length = 2.0f * getBound().radius();
    vrn::Vec3d direction(look * length);

    // The volume is traversed on its own, so its coordinates are this group's local ones, the
    // frame the cull visitor gives the eye in.
    vrn::ref_ptr<vrnUtil::IntersectVisitor> iv = new vrnUtil::IntersectVisitor;
    vrn::ref_ptr<vrn::LineSegment> segment =
        new vrn::LineSegment(vrn::Vec3d(eye), vrn::Vec3d(eye) + direction);
    iv->addLineSegment(segment.get());
    iv->setTraversalMask(_volumeIntersectionMask);
    _visibilityVolume->accept(*iv);
    if (!iv->hits()) return false;

    const vrnUtil::IntersectVisitor::HitList& hits = iv->getHitList(segment.get());
    if (hits.empty()) return false;
    // The first surface met faces away from the eye only when the eye is on its inner side.
    return hits.front().getWorldIntersectNormal() * direction > 0.0;
}

} // namespace vrnSim
