#pragma once

#include <vrnSim/Export.h>

#include <vrn/Group.h>
#include <vrn/NodeVisitor.h>
#include <vrn/ref_ptr.h>

namespace vrnSim
{

/// A group whose children are drawn only while the eye is inside a visibility volume: the interior
/// of a building drawn only from inside it, a cockpit's instruments only from the cockpit.
///
/// The volume is any subgraph, in this group's local coordinates, with outward-facing normals; it
/// need not be a child or be drawn (a mask-hidden box works). At each cull the group shoots a
/// segment from the eye along the view direction (setSegmentLength, or twice the group's bounding
/// radius when 0) against the volume alone, and draws its children only when the first surface
/// hit faces away from the eye, which for a closed volume means the eye is inside and the segment
/// reaches the far wall. No volume, or no hit, culls the children: set a segment long enough to
/// reach across the volume from anywhere inside it.
///
/// Other traversals (update, intersection, anything over all children) see every child. The
/// bound is the children's, without the volume. Each cull runs one segment intersection over the
/// whole volume, so keep the volume simple.
class VRNSIM_EXPORT VisibilityGroup : public vrn::Group
{
public:
    VisibilityGroup();
    /// Copies the group and its children under the policy; the copy starts without a volume,
    /// with the default mask and segment length, whatever the source holds.
    VisibilityGroup(const VisibilityGroup& vg, const vrn::CopyOp& copyop = vrn::CopyOp());

    VRN_NODE(vrnSim, VisibilityGroup)

    void traverse(vrn::NodeVisitor& nv) override;

    void setVisibilityVolume(vrn::Node* volume);
    vrn::Node* getVisibilityVolume() { return _visibilityVolume.get(); }
    const vrn::Node* getVisibilityVolume() const { return _visibilityVolume.get(); }

    /// The traversal mask of the intersection run over the volume: volume nodes whose masks share
    /// no bit with it are never hit.
    void setVolumeIntersectionMask(unsigned int mask) { _volumeIntersectionMask = mask; }
    unsigned int getVolumeIntersectionMask() const { return _volumeIntersectionMask; }

    /// Length of the test segment; 0 means twice the group's bounding radius.
    void setSegmentLength(float length) { _segmentLength = length; }
    float getSegmentLength() const { return _segmentLength; }

protected:
    ~VisibilityGroup() override;

    /// Whether the view from the cull visitor's eye passes the volume test.
    bool isVisibleFrom(const vrn::Vec3f& eye, const vrn::Vec3f& look);

    vrn::ref_ptr<vrn::Node> _visibilityVolume;
    unsigned int _volumeIntersectionMask = 0xFFFFFFFFu;
    float _segmentLength = 0.0f;
};

} // namespace vrnSim
