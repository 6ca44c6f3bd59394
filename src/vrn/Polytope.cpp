/*
 * Tests points, vertex lists, spheres and boxes against a convex volume bounded by planes whose
 * positive side is inside. A bit mask tells which planes still matter: a volume test starts from
 * the top of _maskStack and clears in _resultMask the planes that the volume lies wholly inside,
 * so tests of nested bounds can skip them. The setTo methods rebuild the planes and then reset
 * both masks through setupMask(). transform() moves the planes and keeps the masks.
 */
#include <vrn/Polytope.h>

namespace vrn
{

// A plane (a, b, c, d) keeps the points where ax + by + cz + d is not negative, so (1, 0, 0, 1)
// means x >= -1. Without near or far the volume is open at that end.
void Polytope::setToUnitFrustum(bool withNear, bool withFar)
{
    _planeList.clear();
    _planeList.push_back(Plane(1.0, 0.0, 0.0, 1.0));  // left
    _planeList.push_back(Plane(-1.0, 0.0, 0.0, 1.0)); // right
    _planeList.push_back(Plane(0.0, 1.0, 0.0, 1.0));  // bottom
    _planeList.push_back(Plane(0.0, -1.0, 0.0, 1.0)); // top
    if (withNear) _planeList.push_back(Plane(0.0, 0.0, 1.0, 1.0));
    if (withFar) _planeList.push_back(Plane(0.0, 0.0, -1.0, 1.0));
    setupMask();
}

void Polytope::setToBoundingBox(const BoundingBoxf& bb)
{
    setToBoundingBox(BoundingBoxd(bb));
}

void Polytope::setToBoundingBox(const BoundingBoxd& bb)
{
    _planeList.clear();
    // An xMin of 2 gives x - 2 >= 0 and an xMax of 5 gives 5 - x >= 0, so points on a face count
    // as inside.
    _planeList.push_back(Plane(1.0, 0.0, 0.0, -bb.xMin()));
    _planeList.push_back(Plane(-1.0, 0.0, 0.0, bb.xMax()));
    _planeList.push_back(Plane(0.0, 1.0, 0.0, -bb.yMin()));
    _planeList.push_back(Plane(0.0, -1.0, 0.0, bb.yMax()));
    _planeList.push_back(Plane(0.0, 0.0, 1.0, -bb.zMin()));
    _planeList.push_back(Plane(0.0, 0.0, -1.0, bb.zMax()));
    setupMask();
}

// With several planes the result is not the complement of the volume, but the region on the outer
// side of all of them.
void Polytope::flip()
{
    for (Plane& plane : _planeList)
        plane.flip();
}

void Polytope::setupMask()
{
    std::size_t n = _planeList.size();
    // Bit i stands for plane i, so six planes give 63. Shifting a 32-bit value by 32 is undefined,
    // which is why larger counts take all bits directly.
    ClippingMask mask = n >= 32 ? ~0u : (1u << n) - 1u;
    _maskStack.assign(1, mask);
    _resultMask = mask;
}

bool Polytope::contains(const Vec3f& v) const
{
    return contains(Vec3d(v));
}

bool Polytope::contains(const Vec3d& v) const
{
    ClippingMask mask = _maskStack.back();
    // A point on a plane has distance 0 and passes. _resultMask is left alone, since a point test
    // narrows nothing for later tests.
    for (unsigned int i = 0; i < _planeList.size(); ++i)
        if (planeActive(i, mask) && _planeList[i].distance(v) < 0.0) return false;
    return true;
}

// Fails only if the volume lies wholly outside one single plane, so a volume near a corner can
// pass without touching the polytope. After an early false, _resultMask is only partly reduced and
// is of use only when the result is true.
template <class Volume> bool Polytope::containsVolume(const Volume& v)
{
    _resultMask = _maskStack.back();
    for (unsigned int i = 0; i < _planeList.size(); ++i)
    {
        if (!planeActive(i, _resultMask)) continue;
        int res = _planeList[i].intersect(v);
        if (res < 0) return false;
        // Wholly inside this plane: children of this bound need not test it again.
        if (res > 0 && i < 32) _resultMask &= ~(1u << i);
    }
    return true;
}

// Stricter than containsVolume(): a volume that merely crosses an active plane fails, since
// intersect() must give 1 for each of them.
template <class Volume> bool Polytope::containsAllOfVolume(const Volume& v)
{
    _resultMask = _maskStack.back();
    for (unsigned int i = 0; i < _planeList.size(); ++i)
    {
        if (!planeActive(i, _resultMask)) continue;
        if (_planeList[i].intersect(v) < 1) return false;
        if (i < 32) _resultMask &= ~(1u << i);
    }
    return true;
}

template <class VT> bool Polytope::containsVertices(const std::vector<VT>& vertices)
{
    _resultMask = _maskStack.back();
    for (unsigned int i = 0; i < _planeList.size(); ++i)
    {
        if (!planeActive(i, _resultMask)) continue;
        // A vertex on the plane counts as inside here. Distances 0 and 3 clear the plane's bit, 3
        // and -1 keep it for later tests, and -1 and -2 reject the list. An empty list is rejected
        // by the first active plane.
        bool anyInside = false, allInside = true;
        for (const VT& v : vertices)
        {
            if (_planeList[i].distance(Vec3d(v)) >= 0.0)
                anyInside = true;
            else
                allInside = false;
        }
        if (!anyInside) return false;
        if (allInside && i < 32) _resultMask &= ~(1u << i);
    }
    return true;
}

bool Polytope::contains(const std::vector<Vec3f>& vertices)
{
    return containsVertices(vertices);
}
bool Polytope::contains(const std::vector<Vec3d>& vertices)
{
    return containsVertices(vertices);
}
bool Polytope::contains(const BoundingSpheref& bs)
{
    // An invalid bound is rejected before the test, so _resultMask still holds the result of the
    // previous one.
    return bs.valid() && containsVolume(bs);
}
bool Polytope::contains(const BoundingSphered& bs)
{
    return bs.valid() && containsVolume(bs);
}
bool Polytope::contains(const BoundingBoxf& bb)
{
    return bb.valid() && containsVolume(bb);
}
bool Polytope::contains(const BoundingBoxd& bb)
{
    return bb.valid() && containsVolume(bb);
}

bool Polytope::containsAllOf(const std::vector<Vec3f>& vertices)
{
    _resultMask = _maskStack.back();
    for (unsigned int i = 0; i < _planeList.size(); ++i)
    {
        if (!planeActive(i, _resultMask)) continue;
        // Plane::intersect() returns -1 for an empty list, so such a list fails at the first
        // active plane.
        if (_planeList[i].intersect(vertices) < 1) return false;
        if (i < 32) _resultMask &= ~(1u << i);
    }
    return true;
}

bool Polytope::containsAllOf(const BoundingSpheref& bs)
{
    return bs.valid() && containsAllOfVolume(bs);
}
bool Polytope::containsAllOf(const BoundingSphered& bs)
{
    return bs.valid() && containsAllOfVolume(bs);
}
bool Polytope::containsAllOf(const BoundingBoxf& bb)
{
    return bb.valid() && containsAllOfVolume(bb);
}
bool Polytope::containsAllOf(const BoundingBoxd& bb)
{
    return bb.valid() && containsAllOfVolume(bb);
}

void Polytope::transform(const Matrixd& matrix)
{
    Matrixd inverse;
    // Planes are transformed by the inverse matrix; if there is none, they stay as they were.
    if (!inverse.invert(matrix)) return;
    transformProvidingInverse(inverse);
}

void Polytope::transformProvidingInverse(const Matrixd& inverse)
{
    // Every plane moves, masked or not, so a later setupMask() still sees one consistent volume.
    for (Plane& plane : _planeList)
        plane.transformProvidingInverse(inverse);
}

void Polytope::setAndTransformProvidingInverse(const Polytope& pt, const Matrixd& inverse)
{
    _planeList = pt._planeList;
    // The stack is cut to the current mask of pt, so planes already ruled out there stay skipped
    // here.
    _maskStack.assign(1, pt.getCurrentMask());
    _resultMask = pt.getCurrentMask();
    transformProvidingInverse(inverse);
}

} // namespace vrn
