/*
 * Picks which children to traverse by comparing one measured value, the distance to the eye point
 * or the size on screen, with a range per child. _rangeList runs parallel to the child list by
 * index; childInserted and childRemoved shift it so that ranges stay with their children, though
 * it may be longer or shorter. The centre and radius settings feed computeBound, so changing them
 * marks the bound dirty.
 */
#include <vrn/LOD.h>

#include <algorithm>

namespace vrn
{

LOD::LOD(const LOD& lod, const CopyOp& copyop)
    : Group(lod, copyop), _centerMode(lod._centerMode), _userDefinedCenter(lod._userDefinedCenter),
      _radius(lod._radius), _rangeMode(lod._rangeMode), _rangeList(lod._rangeList)
{
}

float LOD::rangeValue(NodeVisitor& nv) const
{
    if (_rangeMode == DISTANCE_FROM_EYE_POINT) return nv.getDistanceToViewPoint(getCenter(), true);
    return nv.getPixelSizeOfBound(getBound());
}

bool LOD::isActive(unsigned int i, float value) const
{
    if (_rangeMode == PIXEL_SIZE_ON_SCREEN && value < 0.0f)
    {
        // No view to measure with: the child reaching the largest sizes is the most detailed.
        unsigned int n = std::min(getNumChildren(), getNumRanges());
        // n stands for "none yet". The strict comparison keeps the first of equals, so maxima of
        // 100, 400 and 400 choose index 1.
        unsigned int best = n;
        for (unsigned int j = 0; j < n; ++j)
            if (best == n || _rangeList[j].second > _rangeList[best].second) best = j;
        return i == best;
    }
    // The range is half open: with [0, 50) and [50, 200), a value of 50 activates only the second
    // child. A range whose ends are equal is never active here. The caller must keep i within
    // _rangeList.
    return _rangeList[i].first <= value && value < _rangeList[i].second;
}

void LOD::traverse(NodeVisitor& nv)
{
    if (nv.getTraversalMode() != NodeVisitor::TRAVERSE_ACTIVE_CHILDREN)
    {
        Group::traverse(nv);
        return;
    }
    float value = rangeValue(nv);
    // Index loop with the bounds taken again each step: a child's traversal may edit the list.
    for (unsigned int i = 0; i < _children.size() && i < _rangeList.size(); ++i)
        if (isActive(i, value)) _children[i]->accept(nv);
}

bool LOD::addChild(Node* child, float min, float max)
{
    if (!Group::addChild(child)) return false;
    // Set after the insertion, when the new child's index is known, replacing any range already
    // stored there.
    setRange(getNumChildren() - 1, min, max);
    return true;
}

void LOD::childInserted(unsigned int pos)
{
    if (pos + 1 == _children.size())
    {
        // Appended: a range set ahead of the child (setRange before addChild) is kept.
        if (_rangeList.size() < _children.size())
        {
            float end = _rangeList.empty() ? 0.0f : _rangeList.back().second;
            _rangeList.resize(_children.size(), MinMaxPair(end, end));
        }
        return;
    }
    if (pos <= _rangeList.size())
    {
        // The newcomer gets an empty range at the boundary, leaving its neighbours alone:
        // inserting at 1 into (0, 10), (10, 50) gives (0, 10), (10, 10), (10, 50).
        float edge =
            pos < _rangeList.size() ? _rangeList[pos].first : (pos > 0 ? _rangeList[pos - 1].second : 0.0f);
        _rangeList.insert(_rangeList.begin() + pos, MinMaxPair(edge, edge));
    }
}

void LOD::childRemoved(unsigned int pos, unsigned int numChildrenToRemove)
{
    if (pos >= _rangeList.size()) return;
    // Clamped because there may be fewer ranges than children: with 3 ranges, removing 5 from
    // position 1 erases entries 1 and 2.
    unsigned int end =
        std::min<unsigned int>(pos + numChildrenToRemove, static_cast<unsigned int>(_rangeList.size()));
    _rangeList.erase(_rangeList.begin() + pos, _rangeList.begin() + end);
}

void LOD::setRange(unsigned int childNo, float min, float max)
{
    if (childNo >= _rangeList.size())
    {
        // Gaps are filled with empty ranges: with only (0, 10) stored, setting child 3 makes
        // entries 1 and 2 (10, 10).
        float end = _rangeList.empty() ? 0.0f : _rangeList.back().second;
        _rangeList.resize(childNo + 1, MinMaxPair(end, end));
    }
    _rangeList[childNo] = MinMaxPair(min, max);
}

void LOD::setCenterMode(CenterMode mode)
{
    if (_centerMode == mode) return;
    _centerMode = mode;
    dirtyBound();
}

void LOD::setCenter(const Vec3f& center)
{
    // Giving a centre also selects it, except in union mode, which already uses it.
    if (_centerMode != UNION_OF_BOUNDING_SPHERE_AND_USER_DEFINED) _centerMode = USER_DEFINED_CENTER;
    _userDefinedCenter = center;
    dirtyBound();
}

void LOD::setRadius(float radius)
{
    _radius = radius;
    dirtyBound();
}

BoundingSphere LOD::computeBound() const
{
    // A negative radius means no user sphere, so the bound falls back to that of the group.
    if (_centerMode == USER_DEFINED_CENTER && _radius >= 0.0f)
        return BoundingSphere(_userDefinedCenter, _radius);
    if (_centerMode == UNION_OF_BOUNDING_SPHERE_AND_USER_DEFINED && _radius >= 0.0f)
    {
        BoundingSphere bs = Group::computeBound();
        bs.expandBy(BoundingSphere(_userDefinedCenter, _radius));
        return bs;
    }
    return Group::computeBound();
}

} // namespace vrn
