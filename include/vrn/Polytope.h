#pragma once

#include <vector>
#include <vrn/BoundingBox.h>
#include <vrn/BoundingSphere.h>
#include <vrn/Export.h>
#include <vrn/Matrixd.h>
#include <vrn/Plane.h>

namespace vrn
{

/// A convex volume as the intersection of the positive sides of its planes (a view frustum, a box,
/// a clip region). contains() is true for whatever is inside or straddling; containsAllOf() only
/// for what is wholly inside.
///
/// During a cull the polytope keeps a stack of masks, bit i standing for plane i: a plane a parent's
/// bound lay wholly inside need not be tested again below it. After setupMask() all planes are
/// active; contains() leaves in the result mask the planes still straddled, and pushCurrentMask()
/// makes that the active set for the children until popCurrentMask(). Planes past the 32nd have no
/// bit and are always tested.
class VRN_EXPORT Polytope
{
public:
    using ClippingMask = unsigned int;
    using MaskStack = std::vector<ClippingMask>;
    using PlaneList = std::vector<Plane>;

    Polytope() : _maskStack(1, 0u), _resultMask(0u) {}
    explicit Polytope(const PlaneList& planes) : _planeList(planes), _maskStack(1, 0u), _resultMask(0u)
    {
        setupMask();
    }

    void clear()
    {
        _planeList.clear();
        setupMask();
    }

    /// The clip-space cube -1..1 on each axis, optionally without its near (z = -1) and far (z = 1)
    /// sides. Planes in order: left, right, bottom, top, near, far.
    void setToUnitFrustum(bool withNear = true, bool withFar = true);
    /// The six faces of the box, inward: xMin, xMax, yMin, yMax, zMin, zMax.
    void setToBoundingBox(const BoundingBoxf& bb);
    void setToBoundingBox(const BoundingBoxd& bb);

    void set(const PlaneList& planes)
    {
        _planeList = planes;
        setupMask();
    }
    void add(const Plane& pl)
    {
        _planeList.push_back(pl);
        setupMask();
    }

    /// Turns every plane around: the polytope becomes its outside.
    void flip();

    bool empty() const { return _planeList.empty(); }

    PlaneList& getPlaneList() { return _planeList; }
    const PlaneList& getPlaneList() const { return _planeList; }

    /// Activates every plane: resets the mask stack to one entry with a bit per plane.
    void setupMask();

    ClippingMask& getCurrentMask() { return _maskStack.back(); }
    ClippingMask getCurrentMask() const { return _maskStack.back(); }
    void setResultMask(ClippingMask mask) { _resultMask = mask; }
    ClippingMask getResultMask() const { return _resultMask; }
    MaskStack& getMaskStack() { return _maskStack; }
    const MaskStack& getMaskStack() const { return _maskStack; }

    void pushCurrentMask() { _maskStack.push_back(_resultMask); }
    /// The entry setupMask() made is never popped, so an unbalanced pop cannot empty the stack.
    void popCurrentMask()
    {
        if (_maskStack.size() > 1) _maskStack.pop_back();
    }

    /// True when the point is on the positive side of (or on) every active plane.
    bool contains(const Vec3f& v) const;
    bool contains(const Vec3d& v) const;
    /// True when the points are not all below one active plane.
    bool contains(const std::vector<Vec3f>& vertices);
    bool contains(const std::vector<Vec3d>& vertices);
    /// True when inside or straddling; updates the result mask.
    bool contains(const BoundingSpheref& bs);
    bool contains(const BoundingSphered& bs);
    bool contains(const BoundingBoxf& bb);
    bool contains(const BoundingBoxd& bb);

    /// True only when wholly inside every active plane.
    bool containsAllOf(const std::vector<Vec3f>& vertices);
    bool containsAllOf(const BoundingSpheref& bs);
    bool containsAllOf(const BoundingSphered& bs);
    bool containsAllOf(const BoundingBoxf& bb);
    bool containsAllOf(const BoundingBoxd& bb);

    /// Re-expresses the planes after their points are carried by matrix.
    void transform(const Matrixd& matrix);
    /// As transform(), given the matrix's inverse.
    void transformProvidingInverse(const Matrixd& inverse);
    /// Copies pt's planes and current mask, then transforms them by the given inverse.
    void setAndTransformProvidingInverse(const Polytope& pt, const Matrixd& inverse);

protected:
    bool planeActive(unsigned int i, ClippingMask mask) const { return i >= 32 || (mask & (1u << i)) != 0; }
    template <class Volume> bool containsVolume(const Volume& v);
    template <class Volume> bool containsAllOfVolume(const Volume& v);
    template <class VT> bool containsVertices(const std::vector<VT>& vertices);

    PlaneList _planeList;
    MaskStack _maskStack;
    ClippingMask _resultMask;
};

} // namespace vrn
