#pragma once

#include <vector>
#include <vrn/BoundingBox.h>
#include <vrn/BoundingSphere.h>
#include <vrn/Export.h>
#include <vrn/Matrixd.h>
#include <vrn/Vec3d.h>
#include <vrn/Vec3f.h>
#include <vrn/Vec4d.h>
#include <vrn/Vec4f.h>

namespace vrn
{

/// The plane a·x + b·y + c·z + d = 0 in doubles. distance() is signed: positive on the side the
/// normal (a, b, c) points to ("above"), and a true distance only once the normal has unit length.
/// The intersect() family classifies against that side: +1 all above, -1 all below, 0 straddling.
///
/// The plane remembers which box corners lie furthest along and against its normal, so classifying
/// a box costs two distance evaluations; every setter keeps them current.
class VRN_EXPORT Plane
{
public:
    using value_type = double;
    using Vec3_type = Vec3d;
    using Vec4_type = Vec4d;

    Plane() : _fv{0, 0, 0, 0}, _upperBBCorner(0), _lowerBBCorner(0) {}
    Plane(value_type a, value_type b, value_type c, value_type d) { set(a, b, c, d); }
    explicit Plane(const Vec4f& vec) { set(vec); }
    explicit Plane(const Vec4d& vec) { set(vec); }
    Plane(const Vec3f& norm, value_type d) { set(norm, d); }
    Plane(const Vec3d& norm, value_type d) { set(norm, d); }
    /// The plane through the three points; counter-clockwise points face the viewer (right-hand rule).
    Plane(const Vec3f& v1, const Vec3f& v2, const Vec3f& v3) { set(v1, v2, v3); }
    Plane(const Vec3d& v1, const Vec3d& v2, const Vec3d& v3) { set(v1, v2, v3); }
    /// The plane with the given normal through the point.
    Plane(const Vec3f& norm, const Vec3f& point) { set(norm, point); }
    Plane(const Vec3d& norm, const Vec3d& point) { set(norm, point); }

    void set(const Plane& pl) { *this = pl; }
    void set(value_type a, value_type b, value_type c, value_type d)
    {
        _fv[0] = a;
        _fv[1] = b;
        _fv[2] = c;
        _fv[3] = d;
        calculateUpperLowerBBCorners();
    }
    void set(const Vec4f& v) { set(v[0], v[1], v[2], v[3]); }
    void set(const Vec4d& v) { set(v[0], v[1], v[2], v[3]); }
    void set(const Vec3f& norm, value_type d) { set(norm[0], norm[1], norm[2], d); }
    void set(const Vec3d& norm, value_type d) { set(norm[0], norm[1], norm[2], d); }
    void set(const Vec3f& v1, const Vec3f& v2, const Vec3f& v3) { set(Vec3d(v1), Vec3d(v2), Vec3d(v3)); }
    void set(const Vec3d& v1, const Vec3d& v2, const Vec3d& v3)
    {
        Vec3d norm = (v2 - v1) ^ (v3 - v2);
        value_type length = norm.length();
        if (length > 1e-6)
            norm /= length;
        else
            norm.set(0.0, 0.0, 0.0);
        set(norm[0], norm[1], norm[2], -(v1 * norm));
    }
    void set(const Vec3f& norm, const Vec3f& point) { set(Vec3d(norm), Vec3d(point)); }
    void set(const Vec3d& norm, const Vec3d& point) { set(norm, -(point * norm)); }

    /// Turns the plane around: above becomes below.
    void flip()
    {
        for (value_type& c : _fv)
            c = -c;
        calculateUpperLowerBBCorners();
    }

    /// Scales so the normal has unit length; a plane with a zero normal is left as it is.
    void makeUnitLength()
    {
        value_type length = std::sqrt(_fv[0] * _fv[0] + _fv[1] * _fv[1] + _fv[2] * _fv[2]);
        if (length > 0.0)
        {
            value_type inv = 1.0 / length;
            for (value_type& c : _fv)
                c *= inv;
        }
    }

    /// Caches the box corners furthest along (upper) and against (lower) the normal.
    void calculateUpperLowerBBCorners()
    {
        _upperBBCorner = (_fv[0] >= 0.0 ? 1 : 0) | (_fv[1] >= 0.0 ? 2 : 0) | (_fv[2] >= 0.0 ? 4 : 0);
        _lowerBBCorner = (~_upperBBCorner) & 7;
    }

    /// False when a coefficient is NaN or the normal is zero.
    bool valid() const { return !isNaN() && (_fv[0] != 0.0 || _fv[1] != 0.0 || _fv[2] != 0.0); }
    bool isNaN() const
    {
        return vrn::isNaN(_fv[0]) || vrn::isNaN(_fv[1]) || vrn::isNaN(_fv[2]) || vrn::isNaN(_fv[3]);
    }

    bool operator==(const Plane& p) const
    {
        return _fv[0] == p._fv[0] && _fv[1] == p._fv[1] && _fv[2] == p._fv[2] && _fv[3] == p._fv[3];
    }
    bool operator!=(const Plane& p) const { return !(*this == p); }
    bool operator<(const Plane& p) const
    {
        for (int i = 0; i < 3; ++i)
        {
            if (_fv[i] < p._fv[i]) return true;
            if (_fv[i] > p._fv[i]) return false;
        }
        return _fv[3] < p._fv[3];
    }

    value_type* ptr() { return _fv; }
    const value_type* ptr() const { return _fv; }
    Vec4d asVec4() const { return Vec4d(_fv[0], _fv[1], _fv[2], _fv[3]); }
    value_type& operator[](unsigned int i) { return _fv[i]; }
    value_type operator[](unsigned int i) const { return _fv[i]; }

    Vec3d getNormal() const { return Vec3d(_fv[0], _fv[1], _fv[2]); }

    /// Signed distance (scaled by the normal's length when that is not 1).
    float distance(const Vec3f& v) const
    {
        return static_cast<float>(_fv[0] * v[0] + _fv[1] * v[1] + _fv[2] * v[2] + _fv[3]);
    }
    double distance(const Vec3d& v) const { return _fv[0] * v[0] + _fv[1] * v[1] + _fv[2] * v[2] + _fv[3]; }

    float dotProductNormal(const Vec3f& v) const
    {
        return static_cast<float>(_fv[0] * v[0] + _fv[1] * v[1] + _fv[2] * v[2]);
    }
    double dotProductNormal(const Vec3d& v) const { return _fv[0] * v[0] + _fv[1] * v[1] + _fv[2] * v[2]; }

    /// +1 when some point is above and none below, 0 when points lie on both sides, -1 otherwise
    /// (all below, all on the plane, or no points at all): points on the plane never count as above.
    int intersect(const std::vector<Vec3f>& vertices) const;
    int intersect(const std::vector<Vec3d>& vertices) const;

    /// +1 when the box lies wholly above, -1 wholly below, 0 when the plane cuts it.
    int intersect(const BoundingBoxf& bb) const
    {
        if (distance(Vec3d(bb.corner(_lowerBBCorner))) > 0.0) return 1;
        if (distance(Vec3d(bb.corner(_upperBBCorner))) < 0.0) return -1;
        return 0;
    }
    int intersect(const BoundingBoxd& bb) const
    {
        if (distance(bb.corner(_lowerBBCorner)) > 0.0) return 1;
        if (distance(bb.corner(_upperBBCorner)) < 0.0) return -1;
        return 0;
    }

    /// +1 when the sphere lies wholly above, -1 wholly below, 0 when the plane cuts it.
    int intersect(const BoundingSpheref& bs) const
    {
        double d = distance(Vec3d(bs.center()));
        if (d > bs.radius()) return 1;
        if (d < -bs.radius()) return -1;
        return 0;
    }
    int intersect(const BoundingSphered& bs) const
    {
        double d = distance(bs.center());
        if (d > bs.radius()) return 1;
        if (d < -bs.radius()) return -1;
        return 0;
    }

    /// Re-expresses the plane after its points are carried by matrix (p becomes p × matrix).
    /// Inverts the matrix; a singular matrix leaves the plane unchanged.
    void transform(const Matrixd& matrix);
    /// As transform(), given the inverse of that matrix: the coefficients, as a column, become
    /// inverse × (a, b, c, d). The result is scaled to a unit normal.
    void transformProvidingInverse(const Matrixd& inverse)
    {
        Vec4d vec = inverse.postMult(asVec4());
        set(vec);
        makeUnitLength();
    }

    value_type _fv[4];
    unsigned int _upperBBCorner;
    unsigned int _lowerBBCorner;
};

} // namespace vrn
