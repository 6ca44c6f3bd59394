// The three bounding surfaces of a segment (sphere, elevation cone, azimuth plane): which side a
// point lies on, whether an edge crosses, and where.

#include "Implementation/SphereSegmentIntersector.h"

#include <cmath>

namespace SphereSegmentIntersector
{

namespace
{

// The arithmetic runs in double and narrows to float once per coordinate. For finite points s = 0
// gives a and s = 1 gives b.
vrn::Vec3f interpolate(const vrn::Vec3f& a, const vrn::Vec3f& b, double s)
{
    return vrn::Vec3f(static_cast<float>(a.x() * (1.0 - s) + b.x() * s),
                      static_cast<float>(a.y() * (1.0 - s) + b.y() * s),
                      static_cast<float>(a.z() * (1.0 - s) + b.z() * s));
}

// The roots of A·s² + B·s + C along the segment; found is false when there is no real root.
struct Roots
{
    bool found = false;
    double s1 = 0.0;
    double s2 = 0.0;
    // Offers s1 before s2 and leaves s untouched on failure, so callers must test the result
    // before using s. A NaN root fails both range checks.
    bool inRange(double& s) const
    {
        if (!found) return false;
        if (s1 >= 0.0 && s1 <= 1.0)
        {
            s = s1;
            return true;
        }
        if (s2 >= 0.0 && s2 <= 1.0)
        {
            s = s2;
            return true;
        }
        return false;
    }
};

Roots solve(double A, double B, double C)
{
    Roots roots;
    // An edge of zero length gives A = 0; returning here keeps the divisions below from dividing
    // by zero.
    if (A == 0.0) return roots;
    const double disc = B * B - 4.0 * A * C;
    if (disc < 0.0) return roots;
    const double root = std::sqrt(disc);
    roots.found = true;
    // With A positive s1 is the larger root, with A negative the smaller.
    roots.s1 = (root - B) / (2.0 * A);
    roots.s2 = (-B - root) / (2.0 * A);
    return roots;
}

// Solves |a + s(b - a)|² = radius² for a sphere centred on the origin, so the points must already
// be relative to the segment's centre. From (1,0,0) to (3,0,0) with radius 2: A = 4, B = 4, C =
// -3, the roots are 0.5 and -1.5, and 0.5 leads to (2,0,0).
Roots sphereRoots(const vrn::Vec3f& a, const vrn::Vec3f& b, double radius)
{
    const double ax = a.x(), ay = a.y(), az = a.z();
    const double dx = double(b.x()) - ax, dy = double(b.y()) - ay, dz = double(b.z()) - az;
    const double A = dx * dx + dy * dy + dz * dz;
    const double B = 2.0 * (ax * dx + ay * dy + az * dz);
    const double C = ax * ax + ay * ay + az * az - radius * radius;
    return solve(A, B, C);
}

// Puts a + s(b - a) into z² = tan²(elevation)·(x² + y²), with the apex at the origin and the
// elevation in radians. At π/4, from (2,0,1) to (2,0,3), A = 4, B = 4, C = -3 up to rounding, so
// s1 = 0.5 gives (2,0,2).
Roots coneRoots(const vrn::Vec3f& a, const vrn::Vec3f& b, double elevation)
{
    const double t = std::tan(elevation) * std::tan(elevation);
    const double ax = a.x(), ay = a.y(), az = a.z();
    const double dx = double(b.x()) - ax, dy = double(b.y()) - ay, dz = double(b.z()) - az;
    const double A = dz * dz - (dx * dx + dy * dy) * t;
    const double B = 2.0 * (az * dz - t * (ax * dx + ay * dy));
    const double C = az * az - t * (ax * ax + ay * ay);
    return solve(A, B, C);
}

// The part of every edge test the surfaces share, given the surface's function at both ends and,
// for the curved surfaces, the roots along the edge.
bool classifyEdge(TriangleIntersectOperator::Edge& edge, const vrn::Vec3f& a, const vrn::Vec3f& b, double fa,
                  double fb, const Roots* roots)
{
    using TIO = TriangleIntersectOperator;
    // Reset before any return, so an edge tested against one surface after another keeps no type
    // from the previous test. The vertex is not reset and has meaning only when the result is
    // true.
    edge._intersectionType = TIO::NO_INTERSECTION;
    // Both ends strictly on one side settle the matter without looking at the roots. An end
    // exactly on the surface passes on to the cases below.
    if ((fa < 0.0 && fb < 0.0) || (fa > 0.0 && fb > 0.0)) return false;
    if (fa == 0.0)
    {
        if (fb == 0.0)
        {
            // The whole edge lies in the surface; the walk takes one point per edge, so the middle
            // stands for it.
            edge._intersectionType = TIO::BOTH_ENDS;
            edge._intersectionVertex = (a + b) * 0.5f;
        }
        else
        {
            edge._intersectionType = TIO::POINT_1;
            edge._intersectionVertex = a;
        }
        return true;
    }
    if (fb == 0.0)
    {
        edge._intersectionType = TIO::POINT_2;
        edge._intersectionVertex = b;
        return true;
    }

    // Numeric values that get this far have opposite signs, so fb - fa cannot be zero in the
    // planar branch.
    double s = 0.0;
    bool found = false;
    if (roots)
    {
        found = roots->inRange(s);
        // The signs of fa and fb and the roots come from separate calculations, so rounding can
        // put a root just outside 0..1 although the ends lie on different sides.
        if (!found && roots->found && tracing())
            trace() << "neither segment intersects s1=" << roots->s1 << " s2=" << roots->s2 << std::endl;
    }
    else
    {
        // The plane's function is linear along the edge: fa = -1 and fb = 3 give s = 0.25.
        s = -fa / (fb - fa);
        found = s >= 0.0 && s <= 1.0;
    }
    if (!found) return false;
    edge._intersectionType = TIO::MID_POINT;
    edge._intersectionVertex = interpolate(a, b, s);
    return true;
}

// Gives the trimming code a point in every case: without a root in range it falls back to a. The
// message has to end in "s1=", since the first root is written straight after it.
vrn::Vec3f curvedCutPoint(const Roots& roots, const vrn::Vec3f& a, const vrn::Vec3f& b, const char* message)
{
    double s = 0.0;
    if (roots.inRange(s)) return interpolate(a, b, s);
    if (tracing()) trace() << message << roots.s1 << " s2=" << roots.s2 << std::endl;
    return a;
}

} // namespace

// The function is positive outside the sphere, the reverse of insideValue; classifyEdge needs only
// its sign and its zeros here, as the position comes from the roots.
bool SphereBoundary::testEdge(TriangleIntersectOperator::Edge& edge) const
{
    const vrn::Vec3f& a = _tio->_vertices[edge._p1];
    const vrn::Vec3f& b = _tio->_vertices[edge._p2];
    const double fa = vrn::Vec3d(a).length() - _tio->_radius;
    const double fb = vrn::Vec3d(b).length() - _tio->_radius;
    const Roots roots = sphereRoots(a, b, _tio->_radius);
    return classifyEdge(edge, a, b, fa, fb, &roots);
}

// Zero or more means inside, which is what the trimming code tests for, so a point on the sphere
// is kept.
double SphereBoundary::insideValue(const vrn::Vec3f& v) const
{
    return _tio->_radius - vrn::Vec3d(v).length();
}

// Takes and returns points relative to the centre; the trimming code subtracts the centre before
// the call and adds it back afterwards.
vrn::Vec3f SphereBoundary::cutPoint(const vrn::Vec3f& v1, const vrn::Vec3f& v2) const
{
    return curvedCutPoint(sphereRoots(v1, v2, _tio->_radius), v1, v2,
                          "Warning: neither segment intersects s1=");
}

bool ElevationBoundary::testEdge(TriangleIntersectOperator::Edge& edge) const
{
    const vrn::Vec3f& a = _tio->_vertices[edge._p1];
    const vrn::Vec3f& b = _tio->_vertices[edge._p2];
    const double fa = elevationOf(a) - _elevation;
    const double fb = elevationOf(b) - _elevation;
    const Roots roots = coneRoots(a, b, _elevation);
    return classifyEdge(edge, a, b, fa, fb, &roots);
}

// The flag picks the side to keep. With a bound of 0.2 and a point at elevation 0.5, _lowerOutside
// gives 0.3, inside; without it the result is -0.3, outside.
double ElevationBoundary::insideValue(const vrn::Vec3f& v) const
{
    const double elev = elevationOf(v);
    return _lowerOutside ? elev - _elevation : _elevation - elev;
}

vrn::Vec3f ElevationBoundary::cutPoint(const vrn::Vec3f& v1, const vrn::Vec3f& v2) const
{
    return curvedCutPoint(coneRoots(v1, v2, _elevation), v1, v2, "Warning::neither segment intersects s1=");
}

// Azimuth runs from +y towards +x, so (sin az, cos az, 0) lies in this plane and the distance
// grows positive towards larger azimuths next to it. The plane is unbounded: it also holds the
// direction half a turn away.
AzimuthBoundary::AzimuthBoundary(TriangleIntersectOperator* tio, double azimuth, bool lowerOutside)
    : _tio(tio), _plane(std::cos(azimuth), -std::sin(azimuth), 0.0, 0.0), _lowerOutside(lowerOutside)
{
}

// Passes no roots, which makes classifyEdge interpolate between the two signed distances.
bool AzimuthBoundary::testEdge(TriangleIntersectOperator::Edge& edge) const
{
    const vrn::Vec3f& a = _tio->_vertices[edge._p1];
    const vrn::Vec3f& b = _tio->_vertices[edge._p2];
    return classifyEdge(edge, a, b, _plane.distance(vrn::Vec3d(a)), _plane.distance(vrn::Vec3d(b)), nullptr);
}

double AzimuthBoundary::insideValue(const vrn::Vec3f& v) const
{
    const double d = _plane.distance(vrn::Vec3d(v));
    return _lowerOutside ? d : -d;
}

vrn::Vec3f AzimuthBoundary::cutPoint(const vrn::Vec3f& v1, const vrn::Vec3f& v2) const
{
    const double d0 = _plane.distance(vrn::Vec3d(v1));
    const double d1 = _plane.distance(vrn::Vec3d(v2));
    // Equal distances mean the edge runs parallel to the plane and has no single crossing; v1
    // stands in and the division by zero is avoided.
    if (d1 - d0 == 0.0) return v1;
    // The ratio is not checked against 0..1, so the ends should lie on different sides or the
    // point falls on the edge's extension.
    return interpolate(v1, v2, -d0 / (d1 - d0));
}

} // namespace SphereSegmentIntersector
