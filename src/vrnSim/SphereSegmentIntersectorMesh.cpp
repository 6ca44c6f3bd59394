// One drawable's triangles as a welded mesh: vertices classified against every bound, the
// triangles that may cross one kept, duplicates merged, and the shared edges built.

#include "Implementation/SphereSegmentIntersector.h"

#include <vrn/Math.h>

#include <algorithm>
#include <cmath>

namespace SphereSegmentIntersector
{

namespace
{

const double TWO_PI = vrn::TWO_PI;

// Compares x, then y, then z: (1,5,0) comes before (2,0,0). Ranking NaN last keeps the order
// consistent, which std::sort relies on.
bool lessPosition(const vrn::Vec3f& a, const vrn::Vec3f& b)
{
    for (int i = 0; i < 3; ++i)
    {
        if (lessNaNLast(a[i], b[i])) return true;
        if (lessNaNLast(b[i], a[i])) return false;
    }
    return false;
}

} // namespace

// Three compare-and-swap steps: 7 3 5 becomes 3 7 5, then 3 5 7. The winding is lost, but
// triangles on the same three vertices become identical.
void TriangleIntersectOperator::Triangle::sort()
{
    if (_p1 > _p2) std::swap(_p1, _p2);
    if (_p1 > _p3) std::swap(_p1, _p3);
    if (_p2 > _p3) std::swap(_p2, _p3);
}

// Compares index by index, so sorted triangles with the same vertices end up next to each other.
bool TriangleIntersectOperator::Triangle::operator<(const Triangle& rhs) const
{
    if (_p1 != rhs._p1) return _p1 < rhs._p1;
    if (_p2 != rhs._p2) return _p2 < rhs._p2;
    return _p3 < rhs._p3;
}

// Counts for the surface last tested, as testEdge overwrites the type on each edge. A null edge
// counts as not crossed.
unsigned int TriangleIntersectOperator::Triangle::numIntersectingEdges() const
{
    unsigned int count = 0;
    for (const Edge* e : {_e1, _e2, _e3})
        if (e && e->_intersectionType != NO_INTERSECTION) ++count;
    return count;
}

// The check matters for triangles collapsed by welding: 3 3 5 asks for edge 3-5 twice but must be
// listed on it once.
void TriangleIntersectOperator::Edge::addTriangle(Triangle* tri)
{
    if (std::find(_edgeTriangles.begin(), _edgeTriangles.end(), tri) == _edgeTriangles.end())
        _edgeTriangles.push_back(tri);
}

// Takes the triangle off the pending list only; _edgeTriangles keeps it. Does nothing if it is not
// listed.
void TriangleIntersectOperator::Edge::removeFromToTraverse(Triangle* tri)
{
    auto it = std::find(_toTraverse.begin(), _toTraverse.end(), tri);
    if (it != _toTraverse.end()) _toTraverse.erase(it);
}

// Each field holds 1 outside its bound, -1 inside and 0 exactly on it. The plane fields tell only
// the side of an unbounded plane; whether the direction lies between the azimuths is a separate
// field.
void TriangleIntersectOperator::classify(const vrn::Vec3f& p, Region& region) const
{
    const float x = p.x(), y = p.y(), z = p.z();

    const float d2 = x * x + y * y + z * z;
    const double r2 = _radius * _radius;
    // Compares squares, which spares a square root.
    region._sphere = d2 > r2 ? 1 : (d2 < r2 ? -1 : 0);

    const double elev = elevationOf(p);
    region._elevMin = _elevMin > elev ? 1 : (elev > _elevMin ? -1 : 0);
    region._elevMax = elev > _elevMax ? 1 : (_elevMax > elev ? -1 : 0);

    // The same expression as the plane in AzimuthBoundary, positive towards larger azimuths. At
    // the minimum the negative side is therefore outside, at the maximum the positive one.
    const double v = std::cos(_azMin) * x - std::sin(_azMin) * y;
    region._azMinPlane = v < 0.0 ? 1 : (v > 0.0 ? -1 : 0);
    const double w = std::cos(_azMax) * x - std::sin(_azMax) * y;
    region._azMaxPlane = w > 0.0 ? 1 : (w < 0.0 ? -1 : 0);

    const double mid = (_azMin + _azMax) * 0.5;
    const double half = (_azMax - _azMin) * 0.5;
    // Angles are stored as given, so the middle may lie anywhere: the distance is taken round the
    // nearest way, whichever number of turns apart atan2's answer and the middle are. Trying only
    // one wrap would count points of a range across the seam at ±π as outside and drop them.
    const double az = atan2f(x, y);
    // For a range of 3.0 to 3.5 the middle is 3.25 and half the width 0.25. A point at -3.0
    // differs by -6.25, which the remainder turns into about 0.033, so it counts as inside, just
    // as 3.283 would.
    const double distance = std::fabs(std::remainder(az - mid, TWO_PI));
    if (distance > half)
        region._azimuthRange = 1;
    else if (distance < half)
        region._azimuthRange = -1;
    else if (distance == half)
        region._azimuthRange = 0;
}

// Has to run before the triangles are passed in, because operator() reads the regions made here.
// It also resets the candidate list and its flags, but not the triangles or the counters.
void TriangleIntersectOperator::classifyVertices(const vrn::Matrixd& matrix, const vrn::Vec3Array& array)
{
    _vertices.resize(array.size());
    _regions.resize(array.size());
    _vertexInIntersectionSet.assign(array.size(), false);
    _candidateVertexIndices.clear();
    for (std::size_t i = 0; i < array.size(); ++i)
    {
        // Vertices are stored relative to the centre, since the boundary tests take the origin as
        // the sphere's centre and the cone's apex.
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

    // All three vertices must be strictly outside the same bound. One beyond the sphere and two
    // above the maximum elevation do not qualify, and a vertex on a bound, being 0, also keeps the
    // triangle.
    if (all(&Region::_sphere, 1) || all(&Region::_azimuthRange, 1) || all(&Region::_elevMax, 1) ||
        all(&Region::_elevMin, 1))
    {
        ++_numOutside;
        return;
    }
    // For the azimuth planes it is enough that the triangle stays on one side, whichever it is. In
    // a range from 0 to 270 degrees a point at 225 degrees is inside yet on the outer side of the
    // minimum plane.
    if (all(&Region::_sphere, -1) && all(&Region::_elevMin, -1) && all(&Region::_elevMax, -1) &&
        (all(&Region::_azMinPlane, 1) || all(&Region::_azMinPlane, -1)) &&
        (all(&Region::_azMaxPlane, 1) || all(&Region::_azMaxPlane, -1)))
    {
        ++_numInside;
        return;
    }

    ++_numIntersecting;
    // The list holds the triangle by reference and so owns it.
    _triangles.push_back(new Triangle(p1, p2, p3));
    for (unsigned int p : {p1, p2, p3})
    {
        // The flag puts a vertex shared by several triangles into the candidate list just once.
        if (!_vertexInIntersectionSet[p])
        {
            _vertexInIntersectionSet[p] = true;
            _candidateVertexIndices.push_back(p);
        }
    }
}

// Sorting by position brings equal vertices together, and each group is mapped to its first
// member. Nothing is removed from _vertices or _regions, so all indices stay valid. Must come
// before duplicate triangles are removed and edges built, as both rely on the final indices.
void TriangleIntersectOperator::removeDuplicateVertices()
{
    if (tracing())
        trace() << "Removing duplicates : num vertices in " << _candidateVertexIndices.size() << std::endl;
    if (_candidateVertexIndices.size() < 2) return;

    std::sort(_candidateVertexIndices.begin(), _candidateVertexIndices.end(),
              [this](unsigned int a, unsigned int b) { return lessPosition(_vertices[a], _vertices[b]); });

    // Starts as the identity over all vertices, not just the candidates, so any triangle index can
    // be looked up directly.
    _remapIndices.resize(_vertices.size());
    for (unsigned int i = 0; i < _remapIndices.size(); ++i)
        _remapIndices[i] = i;

    bool combined = false;
    unsigned int lastUnique = _candidateVertexIndices.front();
    for (std::size_t i = 1; i < _candidateVertexIndices.size(); ++i)
    {
        const unsigned int c = _candidateVertexIndices[i];
        // Only exactly equal positions merge. If the sorted candidates are 4, 9, 2 and the first
        // two coincide, 9 maps to 4 and 2 begins the next group.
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
        // New indices can break the ascending order that the duplicate search needs. Two of them
        // may now be equal; such triangles are kept.
        tri->sort();
    }
}

void TriangleIntersectOperator::removeDuplicateTriangles()
{
    if (tracing())
        trace() << "Removing duplicate triangles : num triangles in " << _triangles.size() << std::endl;
    if (_triangles.size() < 2) return;

    std::sort(_triangles.begin(), _triangles.end(),
              [](const vrn::ref_ptr<Triangle>& a, const vrn::ref_ptr<Triangle>& b) { return *a < *b; });
    // The first kept entries are the distinct triangles so far, and each new one is compared with
    // the last of them. For T1 T1 T2 the second is counted as a duplicate and T2 moves to slot 1.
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

// Finds or creates the edge between two vertices and registers the triangle on it. The set owns
// the edge, so the returned pointer is good only while the edge stays in _edges.
TriangleIntersectOperator::Edge* TriangleIntersectOperator::edge(unsigned int a, unsigned int b,
                                                                 Triangle* tri)
{
    // Smaller index first, so 5-2 and 2-5 lead to the same edge and neighbouring triangles share
    // it.
    const EdgeLess::Key key(std::min(a, b), std::max(a, b));
    auto it = _edges.find(key);
    if (it == _edges.end()) it = _edges.insert(new Edge(key.first, key.second)).first;
    Edge* e = it->get();
    e->addTriangle(tri);
    return e;
}

// Must follow the removal of duplicates: the edges store triangle pointers and are keyed by vertex
// index, and both have to be final.
void TriangleIntersectOperator::buildEdges()
{
    _edges.clear();
    for (const vrn::ref_ptr<Triangle>& tri : _triangles)
    {
        const Region& r1 = _regions[tri->_p1];
        const Region& r2 = _regions[tri->_p2];
        const Region& r3 = _regions[tri->_p3];
        // Anything but three vertices strictly on the same side counts as crossing, so merely
        // touching the bound is enough.
        auto crosses = [&](int Region::*field)
        {
            const bool allOut = r1.*field == 1 && r2.*field == 1 && r3.*field == 1;
            const bool allIn = r1.*field == -1 && r2.*field == -1 && r3.*field == -1;
            return !allOut && !allIn;
        };
        // A triangle that touches none of the five surfaces gets no edges here.
        if (!crosses(&Region::_sphere) && !crosses(&Region::_azMinPlane) && !crosses(&Region::_azMaxPlane) &&
            !crosses(&Region::_elevMax) && !crosses(&Region::_elevMin))
            continue;
        tri->_e1 = edge(tri->_p1, tri->_p2, tri.get());
        tri->_e2 = edge(tri->_p2, tri->_p3, tri.get());
        tri->_e3 = edge(tri->_p1, tri->_p3, tri.get());
    }

    // What follows only gathers figures for the trace.
    if (!tracing()) return;
    unsigned int connections[4] = {0, 0, 0, 0};
    // The last slot takes three or more: an edge shared by five triangles is counted in
    // connections[3].
    for (const vrn::ref_ptr<Edge>& e : _edges)
        ++connections[std::min<std::size_t>(e->_edgeTriangles.size(), 3)];
    trace() << "Number of edges " << _edges.size() << std::endl;
    trace() << "Number of numZeroConnections " << connections[0] << std::endl;
    trace() << "Number of numSingleConnections " << connections[1] << std::endl;
    trace() << "Number of numDoubleConnections " << connections[2] << std::endl;
    trace() << "Number of numMultiConnections " << connections[3] << std::endl;
}

} // namespace SphereSegmentIntersector
