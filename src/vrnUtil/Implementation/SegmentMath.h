#pragma once

// Segment arithmetic shared by the segment intersector and the triangle tree: clipping that never
// cuts off a piece of the segment through rounding, points on far-reaching segments found as
// exactly as on short ones, and a watertight segment-triangle test.

#include <vrn/Vec3d.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vrnUtil
{
namespace SegmentMath
{

constexpr double EPSILON = std::numeric_limits<double>::epsilon();

inline bool finite(const vrn::Vec3d& v)
{
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

/// The largest coordinate difference: a length that does not overflow where the true one would.
inline double extent(const vrn::Vec3d& d)
{
    return std::max(std::fabs(d[0]), std::max(std::fabs(d[1]), std::fabs(d[2])));
}

// Error-free sum and product in plain double arithmetic (no fused multiply-add, so they hold on
// any SSE2 target and give the same bits everywhere).
inline void twoSum(double a, double b, double& sum, double& error)
{
    sum = a + b;
    const double bb = sum - a;
    error = (a - (sum - bb)) + (b - bb);
}

inline void split(double a, double& hi, double& lo)
{
    const double c = 134217729.0 * a; // 2^27 + 1
    hi = c - (c - a);
    lo = a - hi;
}

inline void twoProduct(double a, double b, double& product, double& error)
{
    product = a * b;
    double ah, al, bh, bl;
    split(a, ah, al);
    split(b, bh, bl);
    error = ((ah * bh - product) + ah * bl + al * bh) + al * bl;
}

/// The sum of the terms, exact until the final rounding: they are gathered into a nonoverlapping
/// expansion (each component below half an ulp of the next) and summed from the smallest up.
template <int N> inline double exactSum(const double (&terms)[N])
{
    double expansion[N];
    int n = 0;
    for (double q : terms)
    {
        int m = 0;
        for (int i = 0; i < n; ++i)
        {
            double sum, error;
            twoSum(q, expansion[i], sum, error);
            if (error != 0.0) expansion[m++] = error;
            q = sum;
        }
        expansion[m++] = q;
        n = m;
    }
    double r = 0.0;
    for (int i = 0; i < n; ++i)
        r += expansion[i];
    return r;
}

/// s + (e - s)·t, rounded once from the exact value: on a segment from 1e100 to -1e100 the point
/// near 0 comes out to the metre's last bits, not to 1e84. Twice the precision of double settles
/// almost every case; only where the ends cancel to far below their size is the exact sum taken.
inline double lerp(double s, double e, double t)
{
    if (t == 0.0 || s == e) return s;
    if (t == 1.0) return e;
    double dh, dl, ph, pl, sh, sl;
    twoSum(e, -s, dh, dl);
    twoProduct(dh, t, ph, pl);
    twoSum(s, ph, sh, sl);
    const double r = sh + (sl + pl + dl * t);
    const double size = std::max(std::fabs(s), std::fabs(e));
    // Beyond 2^996 the split overflows; such ends are refused earlier, this only keeps it defined.
    if (!std::isfinite(r)) return s + (e - s) * t;
    if (std::fabs(r) >= std::ldexp(size, -40)) return r;
    double qh, ql;
    twoProduct(dl, t, qh, ql);
    const double terms[5] = {s, ph, pl, qh, ql};
    return exactSum(terms);
}

inline vrn::Vec3d lerp(const vrn::Vec3d& s, const vrn::Vec3d& e, double t)
{
    return vrn::Vec3d(lerp(s[0], e[0], t), lerp(s[1], e[1], t), lerp(s[2], e[2], t));
}

/// The range [r0, r1] of ratios along s..e (within the given [r0, r1]) whose points may lie in
/// the box [lo, hi]; false when none can. The range is widened by the rounding of its own
/// arithmetic, so it holds every point that is inside: a box flat in one axis is met, never lost
/// to a last-bit difference.
inline bool clipRange(const vrn::Vec3d& s, const vrn::Vec3d& e, const double lo[3], const double hi[3],
                      double& r0, double& r1)
{
    for (int i = 0; i < 3; ++i)
    {
        const double d = e[i] - s[i];
        if (d == 0.0)
        {
            if (s[i] < lo[i] || s[i] > hi[i]) return false;
            continue;
        }
        double ta = (lo[i] - s[i]) / d;
        double tb = (hi[i] - s[i]) / d;
        if (ta > tb) std::swap(ta, tb);
        // Three roundings of at most half an ulp each, and d's own; 8 ulps is ample. The absolute
        // part keeps a segment that starts or ends exactly on a flat box from shrinking to a point.
        ta -= 8.0 * EPSILON * (std::fabs(ta) + 1.0);
        tb += 8.0 * EPSILON * (std::fabs(tb) + 1.0);
        r0 = std::max(r0, ta);
        r1 = std::min(r1, tb);
        if (r0 > r1) return false;
    }
    return true;
}

/// Cuts s..e down to the part that may lie in the box [lo, hi], in double: s and e become its
/// ends and [r0, r1] their ratios along the segment as given. A segment reaching far beyond the
/// box (1e100 out) is cut in a few rounds, each point found exactly on the line from the previous
/// ends, until the piece is no longer much longer than the box. False when it misses the box.
inline bool clipToBox(vrn::Vec3d& s, vrn::Vec3d& e, const double lo[3], const double hi[3], double& r0,
                      double& r1)
{
    r0 = 0.0;
    r1 = 1.0;
    double length = extent(e - s);
    for (int round = 0; round < 40; ++round)
    {
        double q0 = 0.0, q1 = 1.0;
        if (!clipRange(s, e, lo, hi, q0, q1)) return false;
        if (q0 == 0.0 && q1 == 1.0) return true;
        const vrn::Vec3d a = lerp(s, e, q0);
        const vrn::Vec3d b = lerp(s, e, q1);
        const double w0 = r0 + (r1 - r0) * q0;
        const double w1 = r0 + (r1 - r0) * q1;
        s = a;
        e = b;
        r0 = w0;
        r1 = w1;
        const double cut = extent(e - s);
        if (!(cut < 0.5 * length)) return true;
        length = cut;
    }
    return true;
}

/// A segment set up for the watertight triangle test: the coordinates are sheared so that the
/// segment runs along the third axis, and every triangle is judged by the signs of its three edge
/// functions in that projection. Each edge function depends only on the edge's two vertices, and
/// the neighbour across the edge computes the same value with the opposite sign, so a segment
/// through a shared edge or vertex is never lost between the triangles that share it.
///
/// A tolerance (a distance in the drawable's frame) also accepts segments that pass that close
/// outside a rim edge, one no other triangle of the mesh shares: it closes the cracks of float
/// rounding between tiles whose shared border vertices were rounded in different frames. Hits
/// this finds twice are one crossing to the caller. Inner edges are always exact.
class WatertightSegment
{
public:
    void set(const vrn::Vec3d& start, const vrn::Vec3d& end, double tolerance)
    {
        _origin = start;
        _direction = end - start;
        int kz = 0;
        if (std::fabs(_direction[1]) > std::fabs(_direction[kz])) kz = 1;
        if (std::fabs(_direction[2]) > std::fabs(_direction[kz])) kz = 2;
        int kx = (kz + 1) % 3;
        int ky = (kx + 1) % 3;
        if (_direction[kz] < 0.0) std::swap(kx, ky); // keeps the winding
        _kx = kx;
        _ky = ky;
        _kz = kz;
        _valid = _direction[kz] != 0.0;
        _sx = _valid ? _direction[kx] / _direction[kz] : 0.0;
        _sy = _valid ? _direction[ky] / _direction[kz] : 0.0;
        _sz = _valid ? 1.0 / _direction[kz] : 0.0;
        _tolerance2 = tolerance * tolerance;
    }

    bool valid() const { return _valid; }
    /// How far outside a rim edge a segment may pass and still meet the triangle.
    double tolerance() const { return std::sqrt(_tolerance2); }
    const vrn::Vec3d& origin() const { return _origin; }
    const vrn::Vec3d& direction() const { return _direction; }

    /// A vertex in the frame sheared along the segment, from the segment's origin.
    struct Projected
    {
        double x, y, z;
    };

    Projected project(const vrn::Vec3d& p) const
    {
        const double z = p[_kz] - _origin[_kz];
        return Projected{(p[_kx] - _origin[_kx]) - _sx * z, (p[_ky] - _origin[_ky]) - _sy * z, z};
    }

    /// True when the segment meets triangle (a, b, c), edges and vertices included, either face;
    /// t is the ratio along the segment and (u, v) the weights of b and c at the hit.
    /// Bit k of rimEdges marks the edge from the k-th vertex to the next as a rim edge.
    bool intersect(const vrn::Vec3d& a, const vrn::Vec3d& b, const vrn::Vec3d& c, unsigned int rimEdges,
                   double& t, double& u, double& v) const
    {
        return intersect(project(a), project(b), project(c), rimEdges, t, u, v);
    }

    /// The same on vertices projected already: triangles sharing vertices project them once.
    bool intersect(const Projected& a, const Projected& b, const Projected& c, unsigned int rimEdges,
                   double& t, double& u, double& v) const
    {
        const double ax = a.x, ay = a.y, az = a.z;
        const double bx = b.x, by = b.y, bz = b.z;
        const double cx = c.x, cy = c.y, cz = c.z;

        const double eu = cx * by - cy * bx;
        const double ev = ax * cy - ay * cx;
        const double ew = bx * ay - by * ax;
        const double det = eu + ev + ew;
        if (det == 0.0) return false;
        const bool mixed = (eu < 0.0 || ev < 0.0 || ew < 0.0) && (eu > 0.0 || ev > 0.0 || ew > 0.0);
        if (mixed)
        {
            // Outside the triangle: only a pass within the tolerance of the edges it is outside
            // of still counts.
            if (_tolerance2 == 0.0 || rimEdges == 0) return false;
            auto near = [&](double e, unsigned int edge, double px, double py, double qx, double qy)
            {
                if ((e < 0.0) == (det < 0.0) || e == 0.0) return true;
                if (!(rimEdges & (1u << edge))) return false;
                const double lx = qx - px, ly = qy - py;
                return e * e <= _tolerance2 * (lx * lx + ly * ly);
            };
            if (!near(eu, 1, bx, by, cx, cy) || !near(ev, 2, cx, cy, ax, ay) || !near(ew, 0, ax, ay, bx, by))
                return false;
        }
        const double T = _sz * (eu * az + ev * bz + ew * cz);
        if (det > 0.0 ? (T < 0.0 || T > det) : (T > 0.0 || T < det)) return false;
        const double inv = 1.0 / det;
        t = T * inv;
        u = ev * inv;
        v = ew * inv;
        return true;
    }

private:
    vrn::Vec3d _origin;
    vrn::Vec3d _direction;
    int _kx = 0, _ky = 1, _kz = 2;
    bool _valid = false;
    double _sx = 0.0, _sy = 0.0, _sz = 0.0;
    double _tolerance2 = 0.0;
};

} // namespace SegmentMath
} // namespace vrnUtil
