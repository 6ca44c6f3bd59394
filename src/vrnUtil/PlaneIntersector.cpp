#include <vrnUtil/PlaneIntersector.h>

#include "Implementation/TriangleBVH.h"

#include <vrnUtil/IntersectionVisitor.h>

#include <vrn/Geometry.h>
#include <vrn/TriangleFunctor.h>

#include <algorithm>
#include <cstdint>
#include <map>

namespace vrnUtil
{

namespace PlaneIntersectorUtils
{

// Points of the cut are named by what they come from, so that the pieces of neighbouring
// triangles meet exactly: a vertex on the plane, an edge crossing it (by its two vertices), or a
// point where the polytope clipped a piece (numbered, never shared).
inline std::uint64_t vertexKey(std::uint32_t v)
{
    return (static_cast<std::uint64_t>(v) << 32) | v;
}

inline std::uint64_t edgeKey(std::uint32_t a, std::uint32_t b)
{
    if (a > b) std::swap(a, b);
    return (static_cast<std::uint64_t>(a) << 32) | b;
}

inline std::uint64_t clippedKey(std::uint32_t n)
{
    return (static_cast<std::uint64_t>(0xffffffffu) << 32) | n;
}

/// Numbers the keys of one cut in the order they are first seen. Open addressing in one array
/// kept between cuts: emptied by moving to a new generation, so a cut pays for the keys it uses,
/// not for the largest cut the thread has seen.
class KeyNumbers
{
public:
    void clear()
    {
        _size = 0;
        if (++_generation == 0)
        {
            // Once in 2^32 cuts the stamps wrap round and must be wiped.
            for (Slot& slot : _slots)
                slot._generation = 0;
            _generation = 1;
        }
    }

    /// The key's number, or next when the key is new (which it then gets); inserted tells which.
    std::uint32_t find(std::uint64_t key, std::uint32_t next, bool& inserted)
    {
        if (2 * (_size + 1) > _slots.size()) grow();
        const std::size_t mask = _slots.size() - 1;
        for (std::size_t i = hash(key) & mask;; i = (i + 1) & mask)
        {
            Slot& slot = _slots[i];
            if (slot._generation != _generation)
            {
                slot = Slot{key, next, _generation};
                ++_size;
                inserted = true;
                return next;
            }
            if (slot._key == key)
            {
                inserted = false;
                return slot._value;
            }
        }
    }

private:
    struct Slot
    {
        std::uint64_t _key;
        std::uint32_t _value;
        std::uint32_t _generation;
    };

    static std::size_t hash(std::uint64_t key)
    {
        key ^= key >> 29;
        key *= 0xbf58476d1ce4e5b9ull;
        key ^= key >> 32;
        return static_cast<std::size_t>(key);
    }

    void grow()
    {
        std::vector<Slot> old;
        old.swap(_slots);
        _slots.assign(std::max<std::size_t>(64, 2 * old.size()), Slot{0, 0, 0});
        const std::uint32_t generation = _generation;
        _generation = 1;
        _size = 0;
        const std::size_t mask = _slots.size() - 1;
        for (const Slot& slot : old)
        {
            if (slot._generation != generation) continue;
            std::size_t i = hash(slot._key) & mask;
            while (_slots[i]._generation == _generation)
                i = (i + 1) & mask;
            _slots[i] = Slot{slot._key, slot._value, _generation};
            ++_size;
        }
    }

    std::vector<Slot> _slots;
    std::size_t _size = 0;
    std::uint32_t _generation = 1;
};

/// Collects the pieces of one drawable's cut and joins them into polylines.
class Cutter
{
public:
    void begin(const vrn::Plane& plane, const vrn::Polytope& polytope)
    {
        _plane = plane;
        _bounds = &polytope.getPlaneList();
        _nodeOf.clear();
        _points.clear();
        _edges.clear();
        _planeEdges.clear();
        _line.clear();
        _links.clear();
        _junctions = false;
        _numClipped = 0;
    }

    /// With clip false the triangle is known to lie well inside the bounds.
    void addTriangle(const vrn::Vec3d* v, std::uint32_t i0, std::uint32_t i1, std::uint32_t i2,
                     bool clip = true)
    {
        const double d0 = _plane.distance(v[i0]), d1 = _plane.distance(v[i1]), d2 = _plane.distance(v[i2]);
        // Most triangles handed in lie wholly on one side.
        if ((d0 > 0.0 && d1 > 0.0 && d2 > 0.0) || (d0 < 0.0 && d1 < 0.0 && d2 < 0.0)) return;

        const std::uint32_t idx[3] = {i0, i1, i2};
        const double d[3] = {d0, d1, d2};
        // The edge from vertex k to the next, where it crosses the plane: interpolated from the
        // lower index, so both triangles of the edge get the same point.
        auto crossing = [&](int k, std::uint64_t& key, vrn::Vec3d& point)
        {
            int lo = k, hi = k == 2 ? 0 : k + 1;
            if (idx[lo] > idx[hi]) std::swap(lo, hi);
            const double t = d[lo] / (d[lo] - d[hi]);
            key = edgeKey(idx[lo], idx[hi]);
            point = v[idx[lo]] + (v[idx[hi]] - v[idx[lo]]) * t;
        };
        if (d0 != 0.0 && d1 != 0.0 && d2 != 0.0)
        {
            // No vertex on the plane: one lies alone on its side, and the two edges from it cross,
            // taken in edge order.
            const bool s0 = d0 > 0.0, s1 = d1 > 0.0, s2 = d2 > 0.0;
            const int first = s0 != s1 ? 0 : 1;
            const int second = first == 0 && s1 != s2 ? 1 : 2;
            std::uint64_t keyA, keyB;
            vrn::Vec3d a, b;
            crossing(first, keyA, a);
            crossing(second, keyB, b);
            addPiece(keyA, a, keyB, b, clip);
            return;
        }

        int side[3];
        int zeros = 0, above = 0, below = 0;
        for (int k = 0; k < 3; ++k)
        {
            side[k] = d[k] > 0.0 ? 1 : (d[k] < 0.0 ? -1 : 0);
            zeros += side[k] == 0;
            above += side[k] > 0;
            below += side[k] < 0;
        }
        if (zeros == 3) return;
        if (zeros == 2)
        {
            // An edge in the plane: taken from the triangle above it only, and once.
            if (above == 0) return;
            int a = -1, b = -1;
            for (int k = 0; k < 3; ++k)
                if (side[k] == 0) (a < 0 ? a : b) = k;
            bool first;
            _planeEdges.find(edgeKey(idx[a], idx[b]), 0, first);
            if (!first) return;
            vrn::Vec3d pa = v[idx[a]], pb = v[idx[b]];
            addPiece(vertexKey(idx[a]), pa, vertexKey(idx[b]), pb, clip);
            return;
        }
        if (above == 0 || below == 0) return; // touches at most a vertex

        std::uint64_t keys[2];
        vrn::Vec3d points[2];
        int n = 0;
        if (zeros == 1)
        {
            for (int k = 0; k < 3; ++k)
            {
                if (side[k] == 0)
                {
                    keys[n] = vertexKey(idx[k]);
                    points[n++] = v[idx[k]];
                }
            }
        }
        for (int k = 0; k < 3 && n < 2; ++k)
        {
            const int l = k == 2 ? 0 : k + 1;
            if (side[k] * side[l] >= 0) continue;
            crossing(k, keys[n], points[n]);
            ++n;
        }
        if (n == 2) addPiece(keys[0], points[0], keys[1], points[1], clip);
    }

    /// The joined polylines, each a run of points; closed ones end on their first point.
    void finish(std::vector<std::vector<vrn::Vec3d>>& polylines)
    {
        polylines.clear();
        const std::uint32_t numNodes = static_cast<std::uint32_t>(_points.size());
        if (_edges.empty()) return;

        // Every node's edges in the order they were added: kept two to a node as they come,
        // regathered when some node joins more than two.
        const std::uint32_t* adjacent = nullptr;
        const std::uint32_t* offsets = nullptr;
        if (_junctions)
        {
            _offsets.assign(numNodes + 1, 0);
            for (const auto& e : _edges)
            {
                ++_offsets[e.first + 1];
                ++_offsets[e.second + 1];
            }
            for (std::uint32_t i = 0; i < numNodes; ++i)
                _offsets[i + 1] += _offsets[i];
            _adjacent.assign(_offsets[numNodes], 0);
            _fill.assign(_offsets.begin(), _offsets.end() - 1);
            for (std::uint32_t e = 0; e < _edges.size(); ++e)
            {
                _adjacent[_fill[_edges[e].first]++] = e;
                _adjacent[_fill[_edges[e].second]++] = e;
            }
            adjacent = _adjacent.data();
            offsets = _offsets.data();
        }
        // A node's edges as a run: in the regathered list, or the node's own two.
        auto firstOf = [&](std::uint32_t node)
        { return offsets ? adjacent + offsets[node] : _links[node]._edges; };
        auto endOf = [&](std::uint32_t node)
        { return offsets ? adjacent + offsets[node + 1] : _links[node]._edges + _links[node]._degree; };
        auto degree = [&](std::uint32_t node) { return _links[node]._degree; };
        _used.assign(_edges.size(), 0);

        auto walk = [&](std::uint32_t start)
        {
            std::vector<vrn::Vec3d>& line = _line;
            line.clear();
            line.push_back(_points[start]);
            std::uint32_t current = start;
            for (;;)
            {
                std::uint32_t next = ~0u;
                for (const std::uint32_t *a = firstOf(current), *end = endOf(current); a < end; ++a)
                {
                    const std::uint32_t e = *a;
                    if (_used[e]) continue;
                    _used[e] = 1;
                    next = _edges[e].first == current ? _edges[e].second : _edges[e].first;
                    break;
                }
                if (next == ~0u) break;
                line.push_back(_points[next]);
                current = next;
                if (current == start || degree(current) != 2) break;
            }
            // Copied out at its own size; the scratch run keeps its room for the next line.
            if (line.size() > 1) polylines.emplace_back(line.begin(), line.end());
        };

        // Open ends and junctions first, so every open cut is walked from one of its ends.
        for (std::uint32_t node = 0; node < numNodes; ++node)
        {
            if (degree(node) == 2) continue;
            for (const std::uint32_t *a = firstOf(node), *end = endOf(node); a < end; ++a)
                if (!_used[*a]) walk(node);
        }
        // What is left are closed loops.
        for (std::uint32_t e = 0; e < _edges.size(); ++e)
            if (!_used[e]) walk(_edges[e].first);
    }

private:
    /// Clips the piece from a to b (both changed where clipped) and adds what is left.
    void addPiece(std::uint64_t keyA, vrn::Vec3d& a, std::uint64_t keyB, vrn::Vec3d& b, bool clip)
    {
        for (const vrn::Plane& bound : *_bounds)
        {
            if (!clip) break;
            const double da = bound.distance(a);
            const double db = bound.distance(b);
            if (da < 0.0 && db < 0.0) return;
            if (da < 0.0)
            {
                a = a + (b - a) * (da / (da - db));
                keyA = clippedKey(_numClipped++);
            }
            else if (db < 0.0)
            {
                b = b + (a - b) * (db / (db - da));
                keyB = clippedKey(_numClipped++);
            }
        }
        const std::uint32_t na = node(keyA, a);
        const std::uint32_t nb = node(keyB, b);
        if (na == nb) return;
        const std::uint32_t e = static_cast<std::uint32_t>(_edges.size());
        _edges.emplace_back(na, nb);
        link(na, e);
        link(nb, e);
    }

    std::uint32_t node(std::uint64_t key, const vrn::Vec3d& p)
    {
        bool inserted;
        const std::uint32_t n = _nodeOf.find(key, static_cast<std::uint32_t>(_points.size()), inserted);
        if (inserted)
        {
            _points.push_back(p);
            _links.push_back(Links{0, {0, 0}});
        }
        return n;
    }

    void link(std::uint32_t node, std::uint32_t edge)
    {
        Links& links = _links[node];
        if (links._degree < 2)
            links._edges[links._degree] = edge;
        else
            _junctions = true;
        ++links._degree;
    }

    vrn::Plane _plane;
    const vrn::Polytope::PlaneList* _bounds = nullptr;
    KeyNumbers _nodeOf;
    KeyNumbers _planeEdges;
    std::vector<vrn::Vec3d> _points, _line;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> _edges;
    /// Per node: how many edges it joins, and the first two of them.
    struct Links
    {
        std::uint32_t _degree;
        std::uint32_t _edges[2];
    };
    std::vector<Links> _links;
    bool _junctions = false;
    std::uint32_t _numClipped = 0;
    std::vector<std::uint32_t> _offsets, _fill, _adjacent;
    std::vector<std::uint8_t> _used;
};

Cutter& scratchCutter()
{
    thread_local Cutter cutter;
    return cutter;
}

std::vector<const TriangleBVH::Triangle*>& scratchCandidates()
{
    thread_local std::vector<const TriangleBVH::Triangle*> candidates;
    return candidates;
}

/// Indexes what a drawable without its own indices hands to a TriangleFunctor, welding equal
/// positions so that neighbouring triangles still share their edges.
struct WeldedTriangles
{
    std::map<vrn::Vec3d, std::uint32_t> _index;
    std::vector<vrn::Vec3d> _weldedVertices;
    std::vector<std::uint32_t> _weldedTriangles;

    std::uint32_t weld(const vrn::Vec3d& v)
    {
        auto inserted = _index.emplace(v, static_cast<std::uint32_t>(_weldedVertices.size()));
        if (inserted.second) _weldedVertices.push_back(v);
        return inserted.first->second;
    }

    void operator()(const vrn::Vec3f& v1, const vrn::Vec3f& v2, const vrn::Vec3f& v3, bool)
    {
        _weldedTriangles.push_back(weld(vrn::Vec3d(v1)));
        _weldedTriangles.push_back(weld(vrn::Vec3d(v2)));
        _weldedTriangles.push_back(weld(vrn::Vec3d(v3)));
    }
};

vrn::Polytope unitPolytope(const vrn::Polytope& polytope)
{
    vrn::Polytope::PlaneList planes = polytope.getPlaneList();
    for (vrn::Plane& plane : planes)
        plane.makeUnitLength();
    return vrn::Polytope(planes);
}

} // namespace PlaneIntersectorUtils

using namespace PlaneIntersectorUtils;

PlaneIntersector::PlaneIntersector(const vrn::Plane& plane, const vrn::Polytope& boundingPolytope)
    : PlaneIntersector(MODEL, plane, boundingPolytope)
{
}

PlaneIntersector::PlaneIntersector(CoordinateFrame cf, const vrn::Plane& plane,
                                   const vrn::Polytope& boundingPolytope)
    : Intersector(cf), _plane(plane), _polytope(unitPolytope(boundingPolytope))
{
    // Bound tests compare distances with radii, which needs unit normals.
    _plane.makeUnitLength();
}

PlaneIntersector::~PlaneIntersector() = default;

void PlaneIntersector::setPolytope(const vrn::Polytope& polytope)
{
    _polytope = unitPolytope(polytope);
}

void PlaneIntersector::reset()
{
    Intersector::reset();
    _intersections.clear();
    _missingData.clear();
}

void PlaneIntersector::reportMissingData(IntersectionVisitor& iv, const vrn::Node& node,
                                         const std::string& reason)
{
    MissingData missing;
    missing._reason = reason;
    const vrn::BoundingSphere& bs = node.getBound();
    if (node.isCullingActive() && bs.valid())
    {
        vrn::Vec3d center(bs.center());
        double radius = bs.radius();
        if (const vrn::RefMatrix* m = iv.getModelMatrix())
        {
            // The sphere's centre carried to the root, its radius by the matrix's largest scale.
            const vrn::Matrixd& matrix = *m;
            center = center * matrix;
            double scale = 0.0;
            for (int i = 0; i < 3; ++i)
                scale = std::max(scale, vrn::Vec3d(matrix(i, 0), matrix(i, 1), matrix(i, 2)).length());
            radius *= scale;
        }
        missing._bound.set(center, radius);
    }
    (_parent ? _parent->_missingData : _missingData).push_back(missing);
}

Intersector* PlaneIntersector::clone(IntersectionVisitor& iv)
{
    PlaneIntersector* root = _parent ? _parent.get() : this;
    PlaneIntersector* clone = new PlaneIntersector(_coordinateFrame, root->_plane);
    clone->_parent = root;
    clone->_recordHeightsAsAttributes = root->_recordHeightsAsAttributes;
    clone->_ellipsoidModel = root->_ellipsoidModel;
    if (const vrn::RefMatrix* localToRoot = iv.getModelMatrix())
    {
        // Coefficients carried by the local-to-root matrix itself give the planes in local terms.
        clone->_plane.transformProvidingInverse(*localToRoot);
        clone->_polytope.setAndTransformProvidingInverse(root->_polytope, *localToRoot);
    }
    else
    {
        clone->_polytope = root->_polytope;
    }
    return clone;
}

bool PlaneIntersector::enter(const vrn::Node& node)
{
    if (!_plane.valid()) return false;
    // See LineSegmentIntersector::enter(): such a bound says nothing.
    if (!node.isCullingActive()) return true;
    const vrn::BoundingSphere& bs = node.getBound();
    return _plane.intersect(bs) == 0 && _polytope.contains(bs);
}

void PlaneIntersector::intersect(IntersectionVisitor& iv, vrn::Drawable* drawable)
{
    if (!_plane.valid()) return;
    const vrn::BoundingBox& bb = drawable->getBoundingBox();
    if (!bb.valid() || _plane.intersect(bb) != 0 || !_polytope.contains(bb)) return;

    Cutter& cutter = scratchCutter();
    cutter.begin(_plane, _polytope);

    if (vrn::Geometry* geometry = drawable->asGeometry())
    {
        const TriangleBVH* bvh = TriangleBVH::lookup(*geometry, &iv);
        if (!bvh) return;
        const vrn::Vec3d* vertices = bvh->getVertices().data();
        // In the order the geometry draws them, whichever way they were found, so that the cut
        // is joined the same way every time.
        if (bvh->cutsInDrawOrder(_plane))
        {
            bvh->cutInDrawOrder(_plane, _polytope.getPlaneList(),
                                [&](std::uint32_t a, std::uint32_t b, std::uint32_t c, bool inside)
                                { cutter.addTriangle(vertices, a, b, c, !inside); });
        }
        else
        {
            std::vector<const TriangleBVH::Triangle*>& candidates = scratchCandidates();
            candidates.clear();
            bvh->intersectPlane(_plane, _polytope.getPlaneList(),
                                [&](const TriangleBVH::Triangle& t) { candidates.push_back(&t); });
            std::sort(candidates.begin(), candidates.end(),
                      [](const TriangleBVH::Triangle* a, const TriangleBVH::Triangle* b)
                      { return a->_primitiveIndex < b->_primitiveIndex; });
            for (const TriangleBVH::Triangle* t : candidates)
                cutter.addTriangle(vertices, t->_v[0], t->_v[1], t->_v[2]);
        }
    }
    else
    {
        vrn::TriangleFunctor<WeldedTriangles> functor;
        if (!drawable->supports(static_cast<const vrn::PrimitiveFunctor&>(functor))) return;
        drawable->accept(static_cast<vrn::PrimitiveFunctor&>(functor));
        for (std::size_t i = 0; i + 2 < functor._weldedTriangles.size(); i += 3)
            cutter.addTriangle(functor._weldedVertices.data(), functor._weldedTriangles[i],
                               functor._weldedTriangles[i + 1], functor._weldedTriangles[i + 2]);
    }

    std::vector<std::vector<vrn::Vec3d>> polylines;
    cutter.finish(polylines);

    vrn::RefMatrix* matrix = iv.getModelMatrix();
    for (std::vector<vrn::Vec3d>& polyline : polylines)
    {
        Intersection record;
        record._nodePath = iv.getNodePath();
        record._matrix = matrix;
        record._drawable = drawable;
        if (_recordHeightsAsAttributes)
        {
            record._attributes.reserve(polyline.size());
            for (const vrn::Vec3d& local : polyline)
            {
                const vrn::Vec3d p = matrix ? local * static_cast<const vrn::Matrixd&>(*matrix) : local;
                if (_ellipsoidModel)
                {
                    double latitude, longitude, height;
                    _ellipsoidModel->convertXYZToLatLongHeight(p.x(), p.y(), p.z(), latitude, longitude,
                                                               height);
                    record._attributes.push_back(height);
                }
                else
                {
                    record._attributes.push_back(p.z());
                }
            }
        }
        record._polyline = std::move(polyline);
        getIntersections().push_back(std::move(record));
    }
}

} // namespace vrnUtil
