/*
 * Finds the lines where a triangle mesh meets the surfaces of a sphere segment: a radius, two
 * elevation limits and two azimuth limits about a centre. PolytopeVisitor first gathers the
 * drawables whose bounds pass the segment's polytope. TriangleIntersectOperator then classifies
 * vertices, keeps triangles that may meet a surface, merges duplicates and builds shared edges;
 * each step reads what the one before left. Walking the edges for a boundary overwrites the
 * crossing state stored on them, so boundaries are taken one at a time. The lines can then be
 * trimmed against other boundaries and joined at their ends.
 */
#include "SphereSegmentIntersector.h"

#include <vrn/Math.h>
#include <vrn/Notify.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace SphereSegmentIntersector
{

namespace
{

const double TWO_PI = 6.283185307179586;

// Tested before a message is built, so formatting costs nothing while INFO notices are off.
bool tracing()
{
    return vrn::isNotifyEnabled(vrn::INFO);
}

std::ostream& trace()
{
    return vrn::notify(vrn::INFO);
}

// Elevation as the classification measures it: the horizontal length in float, the angle in double.
double elevationOf(const vrn::Vec3f& v)
{
    return std::atan2(static_cast<double>(v.z()), static_cast<double>(sqrtf(v.x() * v.x() + v.y() * v.y())));
}

// The sum is formed in double and rounded to float once per coordinate. With finite input, s = 0
// returns a exactly and s = 1 returns b exactly.
vrn::Vec3f interpolate(const vrn::Vec3f& a, const vrn::Vec3f& b, double s)
{
    return vrn::Vec3f(static_cast<float>(a.x() * (1.0 - s) + b.x() * s),
                      static_cast<float>(a.y() * (1.0 - s) + b.y() * s),
                      static_cast<float>(a.z() * (1.0 - s) + b.z() * s));
}

// NaN coordinates sort after every number and beside each other, so sorting stays a strict weak
// order whatever the mesh holds.
bool lessNaNLast(float a, float b)
{
    if (a < b) return true;
    if (b < a) return false;
    return !vrn::isNaN(a) && vrn::isNaN(b);
}

// Compares x, then y, then z. Equal positions are less neither way round, so sorting puts them
// side by side, which removeDuplicateVertices depends on.
bool lessPosition(const vrn::Vec3f& a, const vrn::Vec3f& b)
{
    for (int i = 0; i < 3; ++i)
    {
        if (lessNaNLast(a[i], b[i])) return true;
        if (lessNaNLast(b[i], a[i])) return false;
    }
    return false;
}

// The roots of A·s² + B·s + C along the segment; found is false when there is no real root.
struct Roots
{
    bool found = false;
    double s1 = 0.0;
    double s2 = 0.0;
    // Both ends of the segment count as in range, and s1 wins when both roots qualify. On failure
    // s is left untouched. NaN roots fail every comparison and so count as no crossing.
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

// Example: a segment from the centre to (2, 0, 0) against radius 1 gives A = 4, B = 0, C = -1. The
// discriminant is 16, so s1 = 4 / 8 = 0.5 and s2 = -0.5, and inRange picks 0.5.
Roots solve(double A, double B, double C)
{
    Roots roots;
    // A is zero for a segment of no length and, with the cone, for a direction parallel to its
    // side. The division by 2A below would have no meaning, so no root is reported.
    if (A == 0.0) return roots;
    const double disc = B * B - 4.0 * A * C;
    if (disc < 0.0) return roots;
    const double root = std::sqrt(disc);
    roots.found = true;
    roots.s1 = (root - B) / (2.0 * A);
    roots.s2 = (-B - root) / (2.0 * A);
    return roots;
}

// Puts the point a + s(b - a) into x² + y² + z² = r² and collects the powers of s. Both points
// must already be relative to the sphere's centre.
Roots sphereRoots(const vrn::Vec3f& a, const vrn::Vec3f& b, double radius)
{
    const double ax = a.x(), ay = a.y(), az = a.z();
    const double dx = double(b.x()) - ax, dy = double(b.y()) - ay, dz = double(b.z()) - az;
    const double A = dx * dx + dy * dy + dz * dz;
    const double B = 2.0 * (ax * dx + ay * dy + az * dz);
    const double C = ax * ax + ay * ay + az * az - radius * radius;
    return solve(A, B, C);
}

// Squares z = tan(elevation) · h, where h is the horizontal length, into z² = t · h². Example: at
// 45 degrees t is 1, and the segment from (1, 0, 0) to (1, 0, 2) gives A = 4, B = 0, C = -1, so s
// = 0.5 and the cut is (1, 0, 1).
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
    // Reset before any test, so that a result left by an earlier boundary cannot survive on an
    // edge this one does not cross.
    edge._intersectionType = TIO::NO_INTERSECTION;
    // Only strictly equal signs rule the edge out. An exact zero goes on to the end-point cases
    // below.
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
            // The vertex is stored without interpolation, so other edges that touch the surface at
            // the same vertex yield the identical point.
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

    double s = 0.0;
    bool found = false;
    if (roots)
    {
        found = roots->inRange(s);
        if (!found && roots->found && tracing())
            trace() << "neither segment intersects s1=" << roots->s1 << " s2=" << roots->s2 << std::endl;
    }
    else
    {
        // The signs differ here, so the divisor is not zero. Example: fa = -1 and fb = 3 give s =
        // 1 / 4. A NaN value fails the range check that follows and ends as no crossing.
        s = -fa / (fb - fa);
        found = s >= 0.0 && s <= 1.0;
    }
    if (!found) return false;
    edge._intersectionType = TIO::MID_POINT;
    edge._intersectionVertex = interpolate(a, b, s);
    return true;
}

// Always hands back a point: when neither root lies on the segment, the first end stands in for
// the cut.
vrn::Vec3f curvedCutPoint(const Roots& roots, const vrn::Vec3f& a, const vrn::Vec3f& b, const char* message)
{
    double s = 0.0;
    if (roots.inRange(s)) return interpolate(a, b, s);
    if (tracing()) trace() << message << roots.s1 << " s2=" << roots.s2 << std::endl;
    return a;
}

// A point exactly on a boundary is kept. NaN fails the comparison and so counts as outside.
bool isInside(double value)
{
    return value >= 0.0;
}

// Splits a line into its runs of inside points and closes each run with a cut point where it
// leaves or enters the boundary. Example: of points 0 to 4 with 1, 2 and 4 inside, the pieces are
// cut(0,1), 1, 2, cut(2,3) and then cut(3,4), 4. The boundary works relative to its centre, so the
// centre is subtracted before each call and added back to the cut.
template <class Boundary>
void trimLine(const vrn::ref_ptr<Line>& line, const Boundary& boundary, LineList& out)
{
    if (!line || line->empty()) return;
    const vrn::Vec3f& centre = boundary.getCentre();
    const Line& points = *line;
    const std::size_t n = points.size();
    auto inside = [&](std::size_t i) { return isInside(boundary.insideValue(points[i] - centre)); };
    auto cut = [&](std::size_t i, std::size_t j)
    { return boundary.cutPoint(points[i] - centre, points[j] - centre) + centre; };

    std::size_t i = 0;
    while (true)
    {
        while (i < n && !inside(i))
            ++i;
        if (i == n) return;
        const std::size_t start = i;
        std::size_t end = start + 1;
        while (end < n && inside(end))
            ++end;
        // A line that is inside throughout is passed on as the same object, not copied, so a later
        // change to it shows through each holder.
        if (start == 0 && end == n)
        {
            out.push_back(line);
            return;
        }
        vrn::ref_ptr<Line> piece = new Line;
        // The two extra places are for the cut points at either end.
        piece->reserve(end - start + 2);
        if (start > 0) piece->push_back(cut(start - 1, start));
        piece->insert(piece->end(), points.begin() + start, points.begin() + end);
        if (end < n) piece->push_back(cut(end - 1, end));
        out.push_back(piece);
        // Point end is either past the line or known to be outside, so the search resumes beyond
        // the finished run and the loop always advances.
        i = end;
    }
}

// Results go into a separate list because one line can become none, one or several pieces. The
// swap then replaces the caller's list in one step.
template <class Boundary> void trimAll(LineList& lines, const Boundary& boundary)
{
    LineList out;
    out.reserve(lines.size());
    for (const vrn::ref_ptr<Line>& line : lines)
        trimLine(line, boundary, out);
    lines.swap(out);
}

// The negated crossing parameter of a boundary between a and b, measured from a.
double crossingRatio(double ia, double ib)
{
    // Equal values at both ends would divide by zero, so the ratio is then taken as 0.
    const double denominator = ib - ia;
    return denominator == 0.0 ? 0.0 : ia / denominator;
}

// Works like trimLine but keeps a point when either boundary holds it. Trimming by the two in turn
// would instead keep only what both hold.
void trimLineToUnion(const vrn::ref_ptr<Line>& line, const AzimuthBoundary& first,
                     const AzimuthBoundary& second, LineList& out)
{
    if (!line || line->empty()) return;
    // This one centre serves both boundaries, so they must share it.
    const vrn::Vec3f& centre = first.getCentre();
    const Line& points = *line;
    const std::size_t n = points.size();
    auto i1 = [&](std::size_t i) { return first.insideValue(points[i] - centre); };
    auto i2 = [&](std::size_t i) { return second.insideValue(points[i] - centre); };
    auto inside = [&](std::size_t i) { return isInside(i1(i)) || isInside(i2(i)); };
    auto cut = [&](const AzimuthBoundary& boundary, std::size_t a, std::size_t b)
    { return boundary.cutPoint(points[a] - centre, points[b] - centre) + centre; };

    std::size_t i = 0;
    while (true)
    {
        while (i < n && !inside(i))
            ++i;
        if (i == n) return;
        const std::size_t start = i;
        std::size_t end = start + 1;
        while (end < n && inside(end))
            ++end;
        if (start == 0 && end == n)
        {
            out.push_back(line);
            return;
        }
        if (tracing()) trace() << "Copying partial line line" << start << " " << end << std::endl;

        vrn::ref_ptr<Line> piece = new Line;
        piece->reserve(end - start + 2);
        if (start > 0)
        {
            const std::size_t a = start - 1, b = start;
            const bool in1 = isInside(i1(b)), in2 = isInside(i2(b));
            // The point before the run is outside both boundaries. If only one of them holds the
            // first kept point, the line entered the union through that one, so the cut is made
            // there.
            if (in1 && !in2)
                piece->push_back(cut(first, a, b));
            else if (in2 && !in1)
                piece->push_back(cut(second, a, b));
            else
            {
                const double q1 = crossingRatio(i1(a), i1(b));
                const double q2 = crossingRatio(i2(a), i2(b));
                if (q1 < q2)
                {
                    if (tracing())
                        trace() << "start point, 1 near to end than 2" << q1 << " " << q2 << std::endl;
                    piece->push_back(cut(first, a, b));
                }
                else
                {
                    if (tracing())
                        trace() << "start point, 2 near to end than 1" << q1 << " " << q2 << std::endl;
                    piece->push_back(cut(second, a, b));
                }
            }
        }
        piece->insert(piece->end(), points.begin() + start, points.begin() + end);
        if (end < n)
        {
            const std::size_t a = end - 1, b = end;
            const bool in1 = isInside(i1(a)), in2 = isInside(i2(a));
            // The mirror of the start case: the point after the run is outside both, so if just
            // one boundary holds the last kept point, the line leaves through that one.
            if (in1 && !in2)
                piece->push_back(cut(first, a, b));
            else if (in2 && !in1)
                piece->push_back(cut(second, a, b));
            else
            {
                const double q1 = crossingRatio(i1(a), i1(b));
                const double q2 = crossingRatio(i2(a), i2(b));
                if (q1 > q2)
                {
                    if (tracing())
                        trace() << "end point, 1 near to end than 2" << q1 << " " << q2 << std::endl;
                    piece->push_back(cut(first, a, b));
                }
                else
                {
                    if (tracing())
                        trace() << "end point, 2 near to end than 1" << q1 << " " << q2 << std::endl;
                    piece->push_back(cut(second, a, b));
                }
            }
        }
        out.push_back(piece);
        i = end;
    }
}

// A NaN distance ranks after every number, so pairs keep a strict weak order.
bool closer(float a, float b)
{
    return lessNaNLast(a, b);
}

struct ByDistance
{
    bool operator()(const LinePair& a, const LinePair& b) const { return closer(a._distance, b._distance); }
};

// Matches by object identity, not by points, so two lines with equal contents stay distinct.
LineList::iterator findLine(LineList& lines, const Line* line)
{
    return std::find_if(lines.begin(), lines.end(),
                        [line](const vrn::ref_ptr<Line>& l) { return l.get() == line; });
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Choosing the drawables

PolytopeVisitor::PolytopeVisitor(const vrn::Matrixd& matrix, const vrn::Polytope& polytope)
    : vrn::NodeVisitor(TRAVERSE_ACTIVE_CHILDREN), _segmentPolytope(polytope)
{
    // The stack gets its first entry here, so the apply methods can read its back without checking
    // for an empty stack.
    pushEntry(matrix);
}

void PolytopeVisitor::pushEntry(const vrn::Matrixd& matrix)
{
    // The matrix carries points into segment space, so the segment's planes come back into the
    // node's coordinates through it as the inverse.
    _polytopeStack.emplace_back(matrix, vrn::Polytope());
    _polytopeStack.back().second.setAndTransformProvidingInverse(_segmentPolytope, matrix);
}

// Failing the bound test skips the whole subtree, as traverse is what reaches the children.
void PolytopeVisitor::apply(vrn::Node& node)
{
    if (_polytopeStack.back().second.contains(node.getBound())) traverse(node);
}

void PolytopeVisitor::apply(vrn::Transform& transform)
{
    if (!_polytopeStack.back().second.contains(transform.getBound())) return;
    // A copy is extended, leaving the parent's entry intact for the siblings visited after this
    // transform. The bound was tested before the push, against the polytope in the parent's
    // coordinates.
    vrn::Matrixd matrix = _polytopeStack.back().first;
    transform.computeLocalToWorldMatrix(matrix, this);
    pushEntry(matrix);
    traverse(transform);
    // Pairs with the push above, so that nodes visited next are again tested in the parent's
    // coordinates.
    _polytopeStack.pop_back();
}

void PolytopeVisitor::apply(vrn::Geode& geode)
{
    // This reference points into the stack. It is last used before traverse, which may push
    // further entries.
    vrn::Polytope& polytope = _polytopeStack.back().second;
    if (!polytope.contains(geode.getBound())) return;
    for (unsigned int i = 0; i < geode.getNumDrawables(); ++i)
    {
        vrn::Drawable* drawable = geode.getDrawable(i);
        // Each hit records the matrix accumulated down to this geode, since the stack entry is
        // gone once the visit is over.
        if (drawable && polytope.contains(drawable->getBoundingBox()))
            _hits.emplace_back(_polytopeStack.back().first, getNodePath(), drawable);
    }
    traverse(geode);
}

// ---------------------------------------------------------------------------------------------
// Mesh records

void TriangleIntersectOperator::Triangle::sort()
{
    // Three compare-and-swap steps are enough for three values. Example: (3, 1, 2) becomes (1, 3,
    // 2), stays so at the second step, and ends as (1, 2, 3).
    if (_p1 > _p2) std::swap(_p1, _p2);
    if (_p1 > _p3) std::swap(_p1, _p3);
    if (_p2 > _p3) std::swap(_p2, _p3);
}

// Compares corner by corner, so triangles with the same corners are recognised only if both have
// been sorted.
bool TriangleIntersectOperator::Triangle::operator<(const Triangle& rhs) const
{
    if (_p1 != rhs._p1) return _p1 < rhs._p1;
    if (_p2 != rhs._p2) return _p2 < rhs._p2;
    return _p3 < rhs._p3;
}

// Counts against the boundary tested last, because the type on each edge belongs to that test. A
// null edge counts as not crossed.
unsigned int TriangleIntersectOperator::Triangle::numIntersectingEdges() const
{
    unsigned int count = 0;
    for (const Edge* e : {_e1, _e2, _e3})
        if (e && e->_intersectionType != NO_INTERSECTION) ++count;
    return count;
}

// The check matters when merging has made two corners equal: for corners (p, p, q) the second and
// third edges are both (p, q), and the triangle must be listed there once.
void TriangleIntersectOperator::Edge::addTriangle(Triangle* tri)
{
    if (std::find(_edgeTriangles.begin(), _edgeTriangles.end(), tri) == _edgeTriangles.end())
        _edgeTriangles.push_back(tri);
}

// addTriangle admits no repeats, so erasing the first match removes the triangle entirely.
void TriangleIntersectOperator::Edge::removeFromToTraverse(Triangle* tri)
{
    auto it = std::find(_toTraverse.begin(), _toTraverse.end(), tri);
    if (it != _toTraverse.end()) _toTraverse.erase(it);
}

// ---------------------------------------------------------------------------------------------
// Mesh preparation

void TriangleIntersectOperator::classify(const vrn::Vec3f& p, Region& region) const
{
    // For the radius, the elevations and the azimuth range, 1 means outside, -1 inside and 0
    // exactly on the limit.
    const float x = p.x(), y = p.y(), z = p.z();

    const float d2 = x * x + y * y + z * z;
    const double r2 = _radius * _radius;
    region._sphere = d2 > r2 ? 1 : (d2 < r2 ? -1 : 0);

    const double elev = elevationOf(p);
    region._elevMin = _elevMin > elev ? 1 : (elev > _elevMin ? -1 : 0);
    region._elevMax = elev > _elevMax ? 1 : (_elevMax > elev ? -1 : 0);

    // Azimuth runs from +y towards +x, so for a point at azimuth θ and horizontal length h this
    // equals h · sin(θ - _azMin). It is positive just past the minimum, hence -1 there.
    const double v = std::cos(_azMin) * x - std::sin(_azMin) * y;
    region._azMinPlane = v < 0.0 ? 1 : (v > 0.0 ? -1 : 0);
    const double w = std::cos(_azMax) * x - std::sin(_azMax) * y;
    region._azMaxPlane = w > 0.0 ? 1 : (w < 0.0 ? -1 : 0);

    // The planes extend through the axis to the far side, so their signs alone do not tell whether
    // a point is in the range. Distance from the middle azimuth does.
    const double mid = (_azMin + _azMax) * 0.5;
    const double half = (_azMax - _azMin) * 0.5;
    // Angles are stored as given, so the middle may lie anywhere: the distance is taken round the
    // nearest way, whichever number of turns apart atan2's answer and the middle are. Trying only
    // one wrap would count points of a range across the seam at ±π as outside and drop them.
    const double az = atan2f(x, y);
    // Example: for 170 to 190 degrees the middle is 180 and the half width 10. A point at -175
    // differs by -355, which the remainder turns into 5, so it is inside.
    const double distance = std::fabs(std::remainder(az - mid, TWO_PI));
    if (distance > half)
        region._azimuthRange = 1;
    else if (distance < half)
        region._azimuthRange = -1;
    else if (distance == half)
        region._azimuthRange = 0;
}

// Must run before any triangle is passed in, since triangles are judged by the regions filled
// here. Indices match those of the source array.
void TriangleIntersectOperator::classifyVertices(const vrn::Matrixd& matrix, const vrn::Vec3Array& array)
{
    _vertices.resize(array.size());
    _regions.resize(array.size());
    _vertexInIntersectionSet.assign(array.size(), false);
    _candidateVertexIndices.clear();
    for (std::size_t i = 0; i < array.size(); ++i)
    {
        // The centre is subtracted after the matrix is applied, so it belongs to the matrix's
        // target space. All later geometry has the centre at the origin.
        _vertices[i] = matrix.preMult(array[i]) - _centre;
        classify(_vertices[i], _regions[i]);
    }
}

void TriangleIntersectOperator::operator()(unsigned int p1, unsigned int p2, unsigned int p3)
{
    // The functor only passes indices below the vertex count, but the operator may be called by
    // hand as well.
    if (p1 >= _regions.size() || p2 >= _regions.size() || p3 >= _regions.size()) return;
    const Region& r1 = _regions[p1];
    const Region& r2 = _regions[p2];
    const Region& r3 = _regions[p3];
    auto all = [&](int Region::*field, int value)
    { return r1.*field == value && r2.*field == value && r3.*field == value; };

    // All three corners have to be outside the same limit. A triangle with one corner beyond the
    // radius and two above the top elevation is not dropped here.
    if (all(&Region::_sphere, 1) || all(&Region::_azimuthRange, 1) || all(&Region::_elevMax, 1) ||
        all(&Region::_elevMin, 1))
    {
        ++_numOutside;
        return;
    }
    // For the azimuth planes it is enough that the corners share a side, whichever it is. With a
    // range of 0 to 270 degrees, a point at 200 is inside, yet sin(200°) is negative and marks it
    // 1 against the minimum plane. A corner exactly on a surface has 0 and prevents this case.
    if (all(&Region::_sphere, -1) && all(&Region::_elevMin, -1) && all(&Region::_elevMax, -1) &&
        (all(&Region::_azMinPlane, 1) || all(&Region::_azMinPlane, -1)) &&
        (all(&Region::_azMaxPlane, 1) || all(&Region::_azMaxPlane, -1)))
    {
        ++_numInside;
        return;
    }

    ++_numIntersecting;
    _triangles.push_back(new Triangle(p1, p2, p3));
    for (unsigned int p : {p1, p2, p3})
    {
        // The flag keeps a vertex shared by several triangles from entering the candidate list
        // more than once.
        if (!_vertexInIntersectionSet[p])
        {
            _vertexInIntersectionSet[p] = true;
            _candidateVertexIndices.push_back(p);
        }
    }
}

// Merges vertices with exactly equal positions, without tolerance, so that triangles stored with
// separate copies of a corner can share edges. Only the triangles' indices change; the vertex and
// region arrays keep their size and order.
void TriangleIntersectOperator::removeDuplicateVertices()
{
    if (tracing())
        trace() << "Removing duplicates : num vertices in " << _candidateVertexIndices.size() << std::endl;
    if (_candidateVertexIndices.size() < 2) return;

    std::sort(_candidateVertexIndices.begin(), _candidateVertexIndices.end(),
              [this](unsigned int a, unsigned int b) { return lessPosition(_vertices[a], _vertices[b]); });

    // Starts as the identity, so vertices that are not merged map to themselves.
    _remapIndices.resize(_vertices.size());
    for (unsigned int i = 0; i < _remapIndices.size(); ++i)
        _remapIndices[i] = i;

    bool combined = false;
    unsigned int lastUnique = _candidateVertexIndices.front();
    for (std::size_t i = 1; i < _candidateVertexIndices.size(); ++i)
    {
        const unsigned int c = _candidateVertexIndices[i];
        // Equal positions are neighbours after the sort, so comparing with the last distinct
        // vertex is enough. If 7 and 2 coincide and 7 comes first, 2 is mapped to 7. NaN equals
        // nothing, so such a vertex is never merged.
        if (_vertices[c] == _vertices[lastUnique])
        {
            if (tracing()) trace() << "Combining vertex " << c << " with " << lastUnique << std::endl;
            _remapIndices[c] = lastUnique;
            combined = true;
        }
        else
            lastUnique = c;
    }

    if (!combined) return;
    if (tracing()) trace() << "Remapping triangle vertices " << std::endl;
    for (const vrn::ref_ptr<Triangle>& tri : _triangles)
    {
        tri->_p1 = _remapIndices[tri->_p1];
        tri->_p2 = _remapIndices[tri->_p2];
        tri->_p3 = _remapIndices[tri->_p3];
        // New indices can upset the ascending order that triangle comparison relies on.
        tri->sort();
    }
}

// Belongs after vertex merging, because triangles over separate copies of the same corners compare
// equal only once their indices have been remapped.
void TriangleIntersectOperator::removeDuplicateTriangles()
{
    if (tracing())
        trace() << "Removing duplicate triangles : num triangles in " << _triangles.size() << std::endl;
    if (_triangles.size() < 2) return;

    std::sort(_triangles.begin(), _triangles.end(),
              [](const vrn::ref_ptr<Triangle>& a, const vrn::ref_ptr<Triangle>& b) { return *a < *b; });
    // Compacts in place: kept is the length of the finished front part. For sorted A, A, B the
    // second A is counted as a duplicate, B moves to place 1, and kept ends as 2.
    std::size_t kept = 1;
    unsigned int duplicates = 0;
    for (std::size_t i = 1; i < _triangles.size(); ++i)
    {
        if (*_triangles[i] == *_triangles[kept - 1])
            ++duplicates;
        else
            _triangles[kept++] = _triangles[i];
    }
    _triangles.resize(kept);

    if (tracing())
    {
        trace() << "Removed duplicate triangles : num duplicates found " << duplicates << std::endl;
        trace() << "Removed duplicate triangles : num triangles out " << _triangles.size() << std::endl;
    }
}

// The smaller index always comes first in the key, so two triangles that run along the same side
// in opposite directions get the same Edge. The set holds the reference that keeps the edge alive,
// and the returned pointer depends on it.
TriangleIntersectOperator::Edge* TriangleIntersectOperator::edge(unsigned int a, unsigned int b,
                                                                 Triangle* tri)
{
    const EdgeLess::Key key(std::min(a, b), std::max(a, b));
    auto it = _edges.find(key);
    if (it == _edges.end()) it = _edges.insert(new Edge(key.first, key.second)).first;
    Edge* e = it->get();
    e->addTriangle(tri);
    return e;
}

// Run this after both duplicate passes: it connects triangles purely by vertex index, and these
// connections are the paths the walk follows.
void TriangleIntersectOperator::buildEdges()
{
    _edges.clear();
    for (const vrn::ref_ptr<Triangle>& tri : _triangles)
    {
        const Region& r1 = _regions[tri->_p1];
        const Region& r2 = _regions[tri->_p2];
        const Region& r3 = _regions[tri->_p3];
        auto crosses = [&](int Region::*field)
        {
            // The match is strict, so a triangle with a corner exactly on a surface counts as
            // crossing it.
            const bool allOut = r1.*field == 1 && r2.*field == 1 && r3.*field == 1;
            const bool allIn = r1.*field == -1 && r2.*field == -1 && r3.*field == -1;
            return !allOut && !allIn;
        };
        if (!crosses(&Region::_sphere) && !crosses(&Region::_azMinPlane) && !crosses(&Region::_azMaxPlane) &&
            !crosses(&Region::_elevMax) && !crosses(&Region::_elevMin))
            continue;
        tri->_e1 = edge(tri->_p1, tri->_p2, tri.get());
        tri->_e2 = edge(tri->_p2, tri->_p3, tri.get());
        tri->_e3 = edge(tri->_p1, tri->_p3, tri.get());
    }

    if (!tracing()) return;
    unsigned int connections[4] = {0, 0, 0, 0};
    // Counts above three are put in the last slot, so an edge with five triangles is reported
    // among the multiple connections.
    for (const vrn::ref_ptr<Edge>& e : _edges)
        ++connections[std::min<std::size_t>(e->_edgeTriangles.size(), 3)];
    trace() << "Number of edges " << _edges.size() << std::endl;
    trace() << "Number of numZeroConnections " << connections[0] << std::endl;
    trace() << "Number of numSingleConnections " << connections[1] << std::endl;
    trace() << "Number of numDoubleConnections " << connections[2] << std::endl;
    trace() << "Number of numMultiConnections " << connections[3] << std::endl;
}

// ---------------------------------------------------------------------------------------------
// Boundaries

bool SphereBoundary::testEdge(TriangleIntersectOperator::Edge& edge) const
{
    const vrn::Vec3f& a = _tio->_vertices[edge._p1];
    const vrn::Vec3f& b = _tio->_vertices[edge._p2];
    // Negative inside the sphere, the opposite sign to insideValue: with radius 5, a point at
    // distance 3 gives -2 here and 2 there. The edge test needs only a change of sign, while
    // trimming needs to know which side to keep.
    const double fa = vrn::Vec3d(a).length() - _tio->_radius;
    const double fb = vrn::Vec3d(b).length() - _tio->_radius;
    const Roots roots = sphereRoots(a, b, _tio->_radius);
    return classifyEdge(edge, a, b, fa, fb, &roots);
}

double SphereBoundary::insideValue(const vrn::Vec3f& v) const
{
    return _tio->_radius - vrn::Vec3d(v).length();
}

vrn::Vec3f SphereBoundary::cutPoint(const vrn::Vec3f& v1, const vrn::Vec3f& v2) const
{
    return curvedCutPoint(sphereRoots(v1, v2, _tio->_radius), v1, v2,
                          "Warning: neither segment intersects s1=");
}

// Signs come from the angle itself, while the place of the crossing comes from the cone equation.
bool ElevationBoundary::testEdge(TriangleIntersectOperator::Edge& edge) const
{
    const vrn::Vec3f& a = _tio->_vertices[edge._p1];
    const vrn::Vec3f& b = _tio->_vertices[edge._p2];
    const double fa = elevationOf(a) - _elevation;
    const double fb = elevationOf(b) - _elevation;
    const Roots roots = coneRoots(a, b, _elevation);
    return classifyEdge(edge, a, b, fa, fb, &roots);
}

// The flag tells which side is kept: when lower elevations are outside, values above the limit are
// positive, otherwise those below it are.
double ElevationBoundary::insideValue(const vrn::Vec3f& v) const
{
    const double elev = elevationOf(v);
    return _lowerOutside ? elev - _elevation : _elevation - elev;
}

vrn::Vec3f ElevationBoundary::cutPoint(const vrn::Vec3f& v1, const vrn::Vec3f& v2) const
{
    return curvedCutPoint(coneRoots(v1, v2, _elevation), v1, v2, "Warning::neither segment intersects s1=");
}

// The normal repeats the expression used in classify, so the plane contains the z axis and its
// distance is h · sin(θ - azimuth). At azimuth 0 it is the plane x = 0.
AzimuthBoundary::AzimuthBoundary(TriangleIntersectOperator* tio, double azimuth, bool lowerOutside)
    : _tio(tio), _plane(std::cos(azimuth), -std::sin(azimuth), 0.0, 0.0), _lowerOutside(lowerOutside)
{
}

// The surface is flat, so distances vary linearly along the edge and no roots are passed. The
// plane covers the azimuth and its opposite, so crossings on the far side of the axis are reported
// as well.
bool AzimuthBoundary::testEdge(TriangleIntersectOperator::Edge& edge) const
{
    const vrn::Vec3f& a = _tio->_vertices[edge._p1];
    const vrn::Vec3f& b = _tio->_vertices[edge._p2];
    return classifyEdge(edge, a, b, _plane.distance(vrn::Vec3d(a)), _plane.distance(vrn::Vec3d(b)), nullptr);
}

// Example: at azimuth 0 the point (2, 0, 0) has distance 2, so it is inside when lower azimuths
// are outside and -2 otherwise.
double AzimuthBoundary::insideValue(const vrn::Vec3f& v) const
{
    const double d = _plane.distance(vrn::Vec3d(v));
    return _lowerOutside ? d : -d;
}

vrn::Vec3f AzimuthBoundary::cutPoint(const vrn::Vec3f& v1, const vrn::Vec3f& v2) const
{
    const double d0 = _plane.distance(vrn::Vec3d(v1));
    const double d1 = _plane.distance(vrn::Vec3d(v2));
    // Both points are equally far from the plane, so there is no single crossing to compute and
    // the division would be by zero.
    if (d1 - d0 == 0.0) return v1;
    return interpolate(v1, v2, -d0 / (d1 - d0));
}

// ---------------------------------------------------------------------------------------------
// Walking crossed edges into lines

template <class Boundary> LineList TriangleIntersectOperator::walkEdges(const Boundary& boundary)
{
    // In set order, so the list stays sorted by (p1, p2) and an edge's place can be searched.
    std::vector<Edge*> crossed;
    // Every edge is tested before anything is walked, because numIntersectingEdges below needs the
    // current type of all three edges of a triangle.
    for (const vrn::ref_ptr<Edge>& e : _edges)
        if (boundary.testEdge(*e)) crossed.push_back(e.get());
    if (tracing()) trace() << "Number of edge intersections " << crossed.size() << std::endl;

    LineList lines;
    if (crossed.empty()) return lines;

    for (Edge* e : crossed)
    {
        e->_toTraverse.clear();
        // A triangle leads onward only if it has another crossed edge. An edge with no such
        // triangle becomes a line of one point, which mergeLineEnds leaves out when it sorts the
        // lines.
        for (Triangle* tri : e->_edgeTriangles)
            if (tri->numIntersectingEdges() > 1) e->_toTraverse.push_back(tri);
    }

    // An edge stays listed while its type is set; the places of listed edges with exactly one
    // onward triangle are kept apart so each line starts without a scan of the whole list.
    auto placeOf = [&crossed](const Edge* e)
    {
        // A binary search that works only while the edge set's order agrees with this comparison
        // of (p1, p2).
        auto it = std::lower_bound(crossed.begin(), crossed.end(), e,
                                   [](const Edge* a, const Edge* b) {
                                       return std::make_pair(a->_p1, a->_p2) < std::make_pair(b->_p1, b->_p2);
                                   });
        return it != crossed.end() && *it == e ? static_cast<std::size_t>(it - crossed.begin())
                                               : crossed.size();
    };
    std::set<std::size_t> singles;
    auto refresh = [&](const Edge* e)
    {
        const std::size_t place = placeOf(e);
        if (place == crossed.size()) return;
        // Must be called after each change to an edge's type or onward triangles, or the set would
        // offer a start that no longer fits.
        if (e->_intersectionType != NO_INTERSECTION && e->_toTraverse.size() == 1)
            singles.insert(place);
        else
            singles.erase(place);
    };
    for (Edge* e : crossed)
        refresh(e);

    std::size_t firstListed = 0;
    while (true)
    {
        // A type is only ever cleared during the walk, never set again, so this index need not
        // move back.
        while (firstListed < crossed.size() && crossed[firstListed]->_intersectionType == NO_INTERSECTION)
            ++firstListed;
        if (firstListed == crossed.size()) break;

        // An edge with one way onward is the end of an open line, and starting there yields the
        // line whole instead of two halves. Once none is left, what remains, such as a loop, can
        // start at any listed edge.
        Edge* current = singles.empty() ? crossed[firstListed] : crossed[*singles.begin()];
        vrn::ref_ptr<Line> line = new Line;
        lines.push_back(line);

        // Each step uses up an onward triangle or unlists the edge, so the walk ends. In a loop
        // over e0 to e3, e0 keeps its second triangle and stays listed, so the walk returns to it:
        // the line is e0, e1, e2, e3, e0, with equal first and last points.
        while (current)
        {
            // Edge points are relative to the centre; finished lines are not.
            line->push_back(current->_intersectionVertex + _centre);
            Edge* next = nullptr;
            if (!current->_toTraverse.empty())
            {
                Triangle* tri = current->_toTraverse.back();
                current->_toTraverse.pop_back();
                if (!tri->hasEdge(current))
                {
                    if (tracing()) trace() << "Edge problem" << std::endl;
                }
                else
                {
                    for (Edge* candidate : {tri->_e1, tri->_e2, tri->_e3})
                    {
                        if (candidate && candidate != current &&
                            candidate->_intersectionType != NO_INTERSECTION)
                        {
                            next = candidate;
                            break;
                        }
                    }
                    if (next)
                    {
                        // The triangle has now been passed through, and leaving it on the next
                        // edge would send the walk straight back.
                        next->removeFromToTraverse(tri);
                        refresh(next);
                    }
                }
            }
            // Done only after the next edge is chosen. An edge with triangles left stays listed,
            // so another line can still pass through it.
            if (current->_toTraverse.empty()) current->_intersectionType = NO_INTERSECTION;
            refresh(current);
            current = next;
        }
    }
    return lines;
}

// The overloads give callers one entry per boundary type while the shared walk stays a template in
// this source file.
LineList TriangleIntersectOperator::intersectEdges(const SphereBoundary& boundary)
{
    return walkEdges(boundary);
}

LineList TriangleIntersectOperator::intersectEdges(const ElevationBoundary& boundary)
{
    return walkEdges(boundary);
}

LineList TriangleIntersectOperator::intersectEdges(const AzimuthBoundary& boundary)
{
    return walkEdges(boundary);
}

// ---------------------------------------------------------------------------------------------
// Trimming

void trimLines(LineList& lines, const SphereBoundary& boundary)
{
    trimAll(lines, boundary);
}

void trimLines(LineList& lines, const ElevationBoundary& boundary)
{
    trimAll(lines, boundary);
}

void trimLines(LineList& lines, const AzimuthBoundary& boundary)
{
    trimAll(lines, boundary);
}

// Takes both boundaries in one pass, because a point rejected by the first may still be kept by
// the second.
void trimLinesToAzimuthUnion(LineList& lines, const AzimuthBoundary& first, const AzimuthBoundary& second)
{
    LineList out;
    out.reserve(lines.size());
    for (const vrn::ref_ptr<Line>& line : lines)
        trimLineToUnion(line, first, second, out);
    lines.swap(out);
}

// ---------------------------------------------------------------------------------------------
// Joining

bool LinePair::take(unsigned int i1, Line* line, unsigned int i2, bool always)
{
    // Both indices must be valid for their lines; consider ensures that by turning away empty
    // ones.
    const float distance = ((*_line1)[i1] - (*line)[i2]).length();
    // Equal distances do not replace the earlier choice, so the first pairing found wins a tie.
    if (!always && !closer(distance, _distance)) return false;
    _index1 = i1;
    _line2 = line;
    _index2 = i2;
    _distance = distance;
    return true;
}

// Keeps the nearest pairing seen so far, so it can be called for one candidate line after another.
void LinePair::consider(Line* line)
{
    if (!line || line->empty() || !_line1 || _line1->empty()) return;
    const unsigned int last1 = static_cast<unsigned int>(_line1->size() - 1);
    const unsigned int last2 = static_cast<unsigned int>(line->size() - 1);
    if (line == _line1.get())
    {
        // A line's own ends are its only pairing with itself: end 0 against end 0 is no join.
        take(0, line, last2, !_line2);
        return;
    }
    // The first pairing is accepted outright while there is no partner, as there is no distance to
    // beat yet. Example: ends at x = 0 and 4 against ends at x = 5 and 9 give 5, 9, 1 and 5, so
    // the last point is paired with the other line's first at distance 1.
    take(0, line, 0, !_line2);
    take(0, line, last2, false);
    take(last1, line, 0, false);
    take(last1, line, last2, false);
}

// Joins the closest ends again and again until the shortest gap exceeds fuseDistance. Each
// completed pass leaves one open line fewer, either closed on itself or merged with another, so
// the loop ends. All pairings are measured afresh in every pass.
void TriangleIntersectOperator::mergeLineEnds(float fuseDistance, bool doFuse, bool allowJoinToSelf)
{
    LineList open, closed;
    for (const vrn::ref_ptr<Line>& line : _generatedLines)
    {
        // Null lines and single points have no two ends to join. They disappear from
        // _generatedLines once a join rewrites it, but if no join happens the list stays as it
        // was.
        if (!line || line->size() < 2) continue;
        if (line->front() != line->back())
            open.push_back(line);
        else
            closed.push_back(line);
    }

    while (!open.empty())
    {
        std::multiset<LinePair, ByDistance> pairs;
        const std::size_t n = open.size();
        for (std::size_t i = 0; i < n; ++i)
        {
            if (!allowJoinToSelf && i + 1 == n) continue;
            LinePair pair(open[i].get());
            // Starting at i or later covers each pair once. Starting at i itself also lets the
            // line be measured against its own other end.
            for (std::size_t j = allowJoinToSelf ? i : i + 1; j < n; ++j)
                pair.consider(open[j].get());
            if (pair._line2) pairs.insert(pair);
        }
        if (pairs.empty())
        {
            if (tracing()) trace() << "Line Pairs empty" << std::endl;
            break;
        }
        if (tracing())
        {
            for (const LinePair& p : pairs)
                trace() << "Line " << static_cast<const void*>(p._line1.get()) << " " << p._index1
                        << "  neighbour " << static_cast<const void*>(p._line2.get()) << " " << p._index2
                        << " distance=" << p._distance << std::endl;
        }

        // The set is ordered by distance, so its first element is the shortest gap over all lines.
        const LinePair best = *pairs.begin();
        // A NaN distance is no nearer than any limit.
        if (!(best._distance <= fuseDistance))
        {
            if (tracing())
                trace() << "Completed work, shortest distance left is " << best._distance << std::endl;
            break;
        }

        if (best._line1 == best._line2)
        {
            if (tracing()) trace() << "Fusing line to itself" << std::endl;
            auto it = findLine(open, best._line1.get());
            if (it == open.end())
            {
                if (tracing())
                    trace() << "Error couldn't find line in unfused list, exiting fusing loop." << std::endl;
                break;
            }
            Line& line = *best._line1;
            if (doFuse)
            {
                // The two ends meet halfway: (0, 0, 0) and (2, 0, 0) both become (1, 0, 0). The
                // line is changed in place and keeps its number of points.
                const vrn::Vec3f middle = (line.front() + line.back()) * 0.5f;
                line.front() = middle;
                line.back() = middle;
            }
            else
            {
                const vrn::Vec3f first = line.front();
                // Without fusing, the gap is bridged by repeating the first point, so the line
                // grows by one and again has equal ends.
                line.push_back(first);
            }
            closed.push_back(best._line1);
            open.erase(it);
        }
        else
        {
            const Line& line1 = *best._line1;
            const Line& line2 = *best._line2;
            const std::size_t last1 = line1.size() - 1;
            const std::size_t last2 = line2.size() - 1;
            vrn::ref_ptr<Line> joined = new Line;
            joined->reserve(line1.size() + line2.size());
            // The first line is laid out so that its joining end comes last, which means reversing
            // it when that end is index 0. With A B C joined at A to D E F at F, the result is C B
            // A F E D, or C B M E D when fusing, M being the midpoint of A and F.
            if (best._index1 == 0)
            {
                for (std::size_t k = last1; k > 0; --k)
                    joined->push_back(line1[k]);
            }
            else
            {
                for (std::size_t k = 0; k < last1; ++k)
                    joined->push_back(line1[k]);
            }
            if (doFuse)
                joined->push_back((line1[best._index1] + line2[best._index2]) * 0.5f);
            else
            {
                joined->push_back(line1[best._index1]);
                joined->push_back(line2[best._index2]);
            }
            if (best._index2 == 0)
            {
                for (std::size_t k = 1; k <= last2; ++k)
                    joined->push_back(line2[k]);
            }
            else
            {
                // The joining point has already been added, so the countdown begins one place
                // before the last point and still includes index 0.
                for (std::size_t k = last2; k-- > 0;)
                    joined->push_back(line2[k]);
            }

            auto it1 = findLine(open, best._line1.get());
            if (it1 != open.end()) open.erase(it1);
            // Searched for only after the first erase, which would have invalidated an iterator
            // found earlier.
            auto it2 = findLine(open, best._line2.get());
            if (it2 != open.end()) open.erase(it2);
            // The joined line goes back among the open ones, so its remaining ends can take part
            // in the next pass.
            open.push_back(joined);
            if (tracing())
                trace() << "Fusing two separate lines " << static_cast<const void*>(joined.get())
                        << std::endl;
        }

        // Written after every join, so each way out of the loop leaves the result of the last
        // completed pass, closed lines first.
        _generatedLines = closed;
        _generatedLines.insert(_generatedLines.end(), open.begin(), open.end());
    }
}

} // namespace SphereSegmentIntersector
