#pragma once

#include <vrn/BoundingBox.h>
#include <vrn/BoundingSphere.h>
#include <vrn/Export.h>
#include <vrn/Matrixd.h>
#include <vrn/Referenced.h>
#include <vrn/Vec3d.h>
#include <vrn/Vec3f.h>

namespace vrn
{

/// A finite segment from start to end, in doubles, for picking and line-of-sight queries. Positions
/// along it are ratios: 0 at the start, 1 at the end. A segment whose ends coincide is invalid
/// (valid() is false); against boxes and spheres it acts as a point and it never hits a triangle.
class VRN_EXPORT LineSegment : public Referenced
{
public:
    using vec_type = Vec3d;
    using value_type = double;

    LineSegment() {}
    LineSegment(const LineSegment& seg) : Referenced(), _s(seg._s), _e(seg._e) {}
    LineSegment(const vec_type& s, const vec_type& e) : _s(s), _e(e) {}

    LineSegment& operator=(const LineSegment& seg)
    {
        _s = seg._s;
        _e = seg._e;
        return *this;
    }

    void set(const vec_type& s, const vec_type& e)
    {
        _s = s;
        _e = e;
    }

    vec_type& start() { return _s; }
    const vec_type& start() const { return _s; }
    vec_type& end() { return _e; }
    const vec_type& end() const { return _e; }

    bool valid() const { return _s.valid() && _e.valid() && _s != _e; }

    /// True when some part of the segment lies in the box (faces included).
    bool intersect(const BoundingBoxf& bb) const;
    bool intersect(const BoundingBoxd& bb) const;
    /// As above, also giving the ratios where the segment enters and leaves the box (clamped to 0..1).
    bool intersect(const BoundingBoxf& bb, double& r1, double& r2) const;
    bool intersect(const BoundingBoxd& bb, double& r1, double& r2) const;

    /// True when some part of the segment lies in the sphere (surface included).
    bool intersect(const BoundingSpheref& bs) const;
    bool intersect(const BoundingSphered& bs) const;
    /// As above, also giving the ratios where the line enters and leaves the sphere (clamped to 0..1).
    bool intersect(const BoundingSpheref& bs, double& r1, double& r2) const;
    bool intersect(const BoundingSphered& bs, double& r1, double& r2) const;

    /// True when the segment crosses the triangle (either face, edges included); ratio is where.
    /// A degenerate triangle is never hit. ratio is untouched on a miss.
    bool intersect(const Vec3f& v1, const Vec3f& v2, const Vec3f& v3, float& ratio) const;
    bool intersect(const Vec3f& v1, const Vec3f& v2, const Vec3f& v3, double& ratio) const;
    bool intersect(const Vec3d& v1, const Vec3d& v2, const Vec3d& v3, double& ratio) const;

    /// Carries the segment's ends as points: s × m and e × m.
    void mult(const LineSegment& seg, const Matrixd& m)
    {
        _s = seg._s * m;
        _e = seg._e * m;
    }
    /// Carries the ends as columns: m × s and m × e.
    void mult(const Matrixd& m, const LineSegment& seg)
    {
        _s = m * seg._s;
        _e = m * seg._e;
    }

    vec_type _s;
    vec_type _e;

protected:
    ~LineSegment() override;
};

} // namespace vrn
