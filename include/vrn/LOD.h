#pragma once

#include <vrn/Export.h>
#include <vrn/Group.h>
#include <vrn/Vec3f.h>

#include <utility>
#include <vector>

namespace vrn
{

/// Level of detail: a group whose children are each shown over a range, of distances from the
/// viewer or of pixel sizes on screen.
///
/// A traversal over active children visits every child i whose range holds the measure:
/// min(i) <= value < max(i). In DISTANCE_FROM_EYE_POINT mode the value is the visitor's
/// getDistanceToViewPoint(getCenter(), true), the distance scaled by the view's level-of-detail
/// scale; in PIXEL_SIZE_ON_SCREEN mode it is the screen size of the bound
/// (NodeVisitor::getPixelSizeOfBound). A visitor without a viewer measures distance 0, and in pixel
/// mode gets the child with the largest maximum: either way the most detailed child. A traversal
/// over all children visits every child.
///
/// The centre is the bound's centre, or a user-defined one (setCenter switches to it). There is one
/// range per child; a child added without a range gets an empty one at the end of the last range,
/// so it shows nothing until setRange() gives it one. Children beyond the ranges are never active.
class VRN_EXPORT LOD : public Group
{
public:
    enum CenterMode
    {
        USE_BOUNDING_SPHERE_CENTER,
        USER_DEFINED_CENTER,
        UNION_OF_BOUNDING_SPHERE_AND_USER_DEFINED
    };

    enum RangeMode
    {
        DISTANCE_FROM_EYE_POINT,
        PIXEL_SIZE_ON_SCREEN
    };

    using MinMaxPair = std::pair<float, float>;
    using RangeList = std::vector<MinMaxPair>;

    LOD() = default;
    LOD(const LOD& lod, const CopyOp& copyop = CopyOp());

    VRN_NODE(vrn, LOD)

    void traverse(NodeVisitor& nv) override;

    using Group::addChild;
    bool addChild(Node* child, float min, float max);

    /// Grows the range list when i is past its end (the new ranges are empty).
    void setRange(unsigned int childNo, float min, float max);
    /// The range of child i; 0 for a child without one.
    float getMinRange(unsigned int childNo) const
    {
        return childNo < _rangeList.size() ? _rangeList[childNo].first : 0.0f;
    }
    float getMaxRange(unsigned int childNo) const
    {
        return childNo < _rangeList.size() ? _rangeList[childNo].second : 0.0f;
    }
    unsigned int getNumRanges() const { return static_cast<unsigned int>(_rangeList.size()); }
    void setRangeList(const RangeList& rangeList) { _rangeList = rangeList; }
    const RangeList& getRangeList() const { return _rangeList; }

    void setCenterMode(CenterMode mode);
    CenterMode getCenterMode() const { return _centerMode; }

    /// Sets the user-defined centre and uses it (the union mode stays the union mode).
    void setCenter(const Vec3f& center);
    /// The user-defined centre in USER_DEFINED_CENTER mode, else the bound's centre.
    Vec3f getCenter() const
    {
        if (_centerMode == USER_DEFINED_CENTER) return _userDefinedCenter;
        return getBound().center();
    }
    const Vec3f& getUserDefinedCenter() const { return _userDefinedCenter; }

    /// The radius of the user-defined bound: with a user-defined centre and a radius >= 0 the bound
    /// is that sphere (joined with the children's in the union mode). Negative by default.
    void setRadius(float radius);
    float getRadius() const { return _radius; }

    void setRangeMode(RangeMode mode) { _rangeMode = mode; }
    RangeMode getRangeMode() const { return _rangeMode; }

    BoundingSphere computeBound() const override;

protected:
    ~LOD() override = default;

    void childRemoved(unsigned int pos, unsigned int numChildrenToRemove) override;
    void childInserted(unsigned int pos) override;

    /// The measure the ranges are compared with, for this visitor.
    float rangeValue(NodeVisitor& nv) const;
    /// Whether child i's range holds value; in pixel mode a negative value (no view) picks the
    /// child with the largest maximum.
    bool isActive(unsigned int i, float value) const;

    CenterMode _centerMode = USE_BOUNDING_SPHERE_CENTER;
    Vec3f _userDefinedCenter = Vec3f(0.0f, 0.0f, 0.0f);
    float _radius = -1.0f;
    RangeMode _rangeMode = DISTANCE_FROM_EYE_POINT;
    RangeList _rangeList;
};

} // namespace vrn
