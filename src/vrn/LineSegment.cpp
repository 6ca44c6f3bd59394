/*
 * Intersects a segment with boxes, spheres and triangles. Results are fractions of the way from _s
 * to _e, 0 at the start and 1 at the end. The box and sphere overloads convert to double and share
 * one clipping helper per shape; the triangle overloads share the Vec3d version. Output values are
 * written only on a hit.
 */
#include <vrn/LineSegment.h>

namespace vrn
{

LineSegment::~LineSegment() {}

namespace
{

// Clips the parameter range [0, 1] of s + t·d to the slabs of the box.
bool clipToBox(const Vec3d& s, const Vec3d& e, const Vec3d& bbMin, const Vec3d& bbMax, double& r1, double& r2)
{
    Vec3d d = e - s;
    double t0 = 0.0, t1 = 1.0;
    for (int i = 0; i < 3; ++i)
    {
        // Parallel to this pair of planes: dividing by zero is avoided, and the start alone
        // decides whether the segment lies between them.
        if (d[i] == 0.0)
        {
            if (s[i] < bbMin[i] || s[i] > bbMax[i]) return false;
            continue;
        }
        double inv = 1.0 / d[i];
        double ta = (bbMin[i] - s[i]) * inv;
        double tb = (bbMax[i] - s[i]) * inv;
        // A segment running towards lower coordinates meets the max plane first.
        if (ta > tb) std::swap(ta, tb);
        // The range shrinks to what all slabs share. Going from x = -1 to 3 through a box from 0
        // to 1 leaves 0.25 to 0.5.
        if (ta > t0) t0 = ta;
        if (tb < t1) t1 = tb;
        if (t0 > t1) return false;
    }
    r1 = t0;
    r2 = t1;
    return true;
}

bool clipToSphere(const Vec3d& s, const Vec3d& e, const Vec3d& center, double radius, double& r1, double& r2)
{
    Vec3d d = e - s;
    Vec3d sc = s - center;
    // Solves a·t² + b·t + c = 0 for the points at distance radius. From (-2, 0, 0) to (2, 0, 0)
    // with a unit sphere at the origin, a = 16, b = -16, c = 3, giving 0.25 and 0.75.
    double a = d.length2();
    double c = sc.length2() - radius * radius;
    // A zero-length segment is a point, which hits if it lies in or on the sphere.
    if (a == 0.0)
    {
        if (c > 0.0) return false;
        r1 = r2 = 0.0;
        return true;
    }
    double b = 2.0 * (d * sc);
    double disc = b * b - 4.0 * a * c;
    if (disc < 0.0) return false;
    double root = std::sqrt(disc);
    double ta = (-b - root) / (2.0 * a);
    double tb = (-b + root) / (2.0 * a);
    if (ta > 1.0 || tb < 0.0) return false;
    // Clamped, so a segment starting inside the sphere reports 0 as its entry.
    r1 = ta < 0.0 ? 0.0 : ta;
    r2 = tb > 1.0 ? 1.0 : tb;
    return true;
}

} // namespace

bool LineSegment::intersect(const BoundingBoxf& bb) const
{
    double r1, r2;
    return intersect(bb, r1, r2);
}

bool LineSegment::intersect(const BoundingBoxd& bb) const
{
    double r1, r2;
    return intersect(bb, r1, r2);
}

bool LineSegment::intersect(const BoundingBoxf& bb, double& r1, double& r2) const
{
    // valid() comes first, so an empty box is a miss and r1 and r2 stay untouched.
    return bb.valid() && clipToBox(_s, _e, Vec3d(bb._min), Vec3d(bb._max), r1, r2);
}

bool LineSegment::intersect(const BoundingBoxd& bb, double& r1, double& r2) const
{
    return bb.valid() && clipToBox(_s, _e, bb._min, bb._max, r1, r2);
}

bool LineSegment::intersect(const BoundingSpheref& bs) const
{
    double r1, r2;
    return intersect(bs, r1, r2);
}

bool LineSegment::intersect(const BoundingSphered& bs) const
{
    double r1, r2;
    return intersect(bs, r1, r2);
}

bool LineSegment::intersect(const BoundingSpheref& bs, double& r1, double& r2) const
{
    return bs.valid() && clipToSphere(_s, _e, Vec3d(bs._center), bs._radius, r1, r2);
}

bool LineSegment::intersect(const BoundingSphered& bs, double& r1, double& r2) const
{
    return bs.valid() && clipToSphere(_s, _e, bs._center, bs._radius, r1, r2);
}

bool LineSegment::intersect(const Vec3f& v1, const Vec3f& v2, const Vec3f& v3, float& ratio) const
{
    double r;
    if (!intersect(Vec3d(v1), Vec3d(v2), Vec3d(v3), r)) return false;
    ratio = static_cast<float>(r);
    return true;
}

bool LineSegment::intersect(const Vec3f& v1, const Vec3f& v2, const Vec3f& v3, double& ratio) const
{
    return intersect(Vec3d(v1), Vec3d(v2), Vec3d(v3), ratio);
}

bool LineSegment::intersect(const Vec3d& v1, const Vec3d& v2, const Vec3d& v3, double& ratio) const
{
    // The Möller–Trumbore test: u and v are the hit's weights along e1 and e2, and t its place on
    // the segment. The sign of det is not tested, so both faces count, and so do hits exactly on
    // an edge.
    Vec3d d = _e - _s;
    Vec3d e1 = v2 - v1;
    Vec3d e2 = v3 - v1;
    Vec3d p = d ^ e2;
    double det = e1 * p;
    // Zero for a degenerate triangle, a zero-length segment or a segment parallel to the triangle.
    if (det == 0.0 || !std::isfinite(det)) return false;
    double inv = 1.0 / det;
    Vec3d tvec = _s - v1;
    double u = (tvec * p) * inv;
    if (u < 0.0 || u > 1.0) return false;
    Vec3d q = tvec ^ e1;
    double v = (d * q) * inv;
    if (v < 0.0 || u + v > 1.0) return false;
    double t = (e2 * q) * inv;
    if (t < 0.0 || t > 1.0) return false;
    ratio = t;
    return true;
}

} // namespace vrn
