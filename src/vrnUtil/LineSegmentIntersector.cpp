#include <vrnUtil/LineSegmentIntersector.h>

#include "TriangleBVH.h"

#include <vrnUtil/IntersectionVisitor.h>

#include <vrn/Geometry.h>
#include <vrn/TriangleFunctor.h>

#include <algorithm>
#include <cmath>

namespace vrnUtil
{

namespace LineSegmentIntersectorUtils
{

// Hits of one drawable closer than this (in ratio) that cross the surface the same way are one
// crossing through a shared edge or vertex.
static constexpr double SAME_CROSSING_RATIO = 1e-9;

struct RawHit
{
    double _ratio;
    vrn::Vec3d _normal;
    /// Sign of normal · direction: which way the segment crosses the surface.
    bool _frontFacing;
    unsigned int _primitiveIndex;
    bool _hasIndices;
    unsigned int _index[3];
    double _weight[3];
    bool _kept;
};

bool finite(const vrn::Vec3d& v)
{
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

/// Clips s..e to the box: the ratios of the part inside, false when none is.
bool clipToBox(const vrn::Vec3d& s, const vrn::Vec3d& e, const vrn::BoundingBox& bb, double& r0, double& r1)
{
    r0 = 0.0;
    r1 = 1.0;
    const vrn::Vec3d d = e - s;
    for (int i = 0; i < 3; ++i)
    {
        const double lo = bb._min[i];
        const double hi = bb._max[i];
        if (d[i] == 0.0)
        {
            if (s[i] < lo || s[i] > hi) return false;
            continue;
        }
        double ta = (lo - s[i]) / d[i];
        double tb = (hi - s[i]) / d[i];
        if (ta > tb) std::swap(ta, tb);
        r0 = std::max(r0, ta);
        r1 = std::min(r1, tb);
        if (r0 > r1) return false;
    }
    return true;
}

bool segmentMeetsSphere(const vrn::Vec3d& s, const vrn::Vec3d& e, const vrn::BoundingSphere& bs)
{
    const vrn::Vec3d c(bs.center());
    const vrn::Vec3d d = e - s;
    const double len2 = d.length2();
    double t = len2 > 0.0 ? ((c - s) * d) / len2 : 0.0;
    t = vrn::clampTo(t, 0.0, 1.0);
    const vrn::Vec3d closest = s + d * t;
    const double r = bs.radius();
    return (closest - c).length2() <= r * r;
}

vrn::Vec3d triangleNormal(const vrn::Vec3d& a, const vrn::Vec3d& b, const vrn::Vec3d& c)
{
    vrn::Vec3d n = (b - a) ^ (c - a);
    n.normalize();
    return n;
}

/// Brute force over what a drawable without indexed triangles hands to a TriangleFunctor.
struct TriangleHits
{
    vrn::Vec3d _s, _d;
    double _r0 = 0.0, _r1 = 1.0;
    unsigned int _counter = 0;
    std::vector<RawHit>* _hits = nullptr;

    void operator()(const vrn::Vec3f& v1, const vrn::Vec3f& v2, const vrn::Vec3f& v3, bool)
    {
        const unsigned int index = _counter++;
        const vrn::Vec3d a(v1), b(v2), c(v3);
        double t, u, v;
        if (!TriangleBVHUtils::segmentTriangle(_s, _d, a, b, c, t, u, v) || t < _r0 || t > _r1) return;
        RawHit hit{};
        hit._ratio = t;
        hit._normal = triangleNormal(a, b, c);
        hit._frontFacing = hit._normal * _d < 0.0;
        hit._primitiveIndex = index;
        hit._hasIndices = false;
        hit._kept = true;
        _hits->push_back(hit);
    }
};

std::vector<RawHit>& scratchHits()
{
    thread_local std::vector<RawHit> hits;
    return hits;
}

} // namespace LineSegmentIntersectorUtils

using namespace LineSegmentIntersectorUtils;

vrn::Vec3d LineSegmentIntersector::Intersection::getWorldIntersectNormal() const
{
    if (!_matrix) return _localIntersectionNormal;
    vrn::Matrixd inverse;
    if (!inverse.invert(*_matrix)) return _localIntersectionNormal;
    vrn::Vec3d normal = vrn::Matrixd::transform3x3(inverse, _localIntersectionNormal);
    normal.normalize();
    return normal;
}

LineSegmentIntersector::LineSegmentIntersector(const vrn::Vec3d& start, const vrn::Vec3d& end)
    : _start(start), _end(end)
{
}

LineSegmentIntersector::LineSegmentIntersector(CoordinateFrame cf, const vrn::Vec3d& start,
                                               const vrn::Vec3d& end)
    : Intersector(cf), _start(start), _end(end)
{
}

LineSegmentIntersector::~LineSegmentIntersector() = default;

LineSegmentIntersector::Intersection LineSegmentIntersector::getFirstIntersection() const
{
    const Intersections& hits = getIntersections();
    return hits.empty() ? Intersection() : *hits.begin();
}

void LineSegmentIntersector::reset()
{
    Intersector::reset();
    _intersections.clear();
}

Intersector* LineSegmentIntersector::clone(IntersectionVisitor& iv)
{
    LineSegmentIntersector* root = _parent ? _parent.get() : this;
    vrn::Matrixd worldToLocal;
    bool invertible = true;
    if (const vrn::RefMatrix* localToRoot = iv.getModelMatrix())
        invertible = worldToLocal.invert(*localToRoot);

    LineSegmentIntersector* clone =
        new LineSegmentIntersector(_coordinateFrame, root->_start * worldToLocal, root->_end * worldToLocal);
    clone->_parent = root;
    // A frame squashed flat holds nothing a segment can cross.
    if (!invertible) clone->incrementDisabledCount();
    return clone;
}

bool LineSegmentIntersector::enter(const vrn::Node& node)
{
    // Below a node the cull may not drop by its bound (absolute frames, paged levels not loaded
    // yet) the bound says nothing about where the geometry is.
    if (!node.isCullingActive()) return true;
    return segmentMeetsSphere(_start, _end, node.getBound());
}

void LineSegmentIntersector::intersect(IntersectionVisitor& iv, vrn::Drawable* drawable)
{
    if (!finite(_start) || !finite(_end) || _start == _end) return;
    const vrn::BoundingBox& bb = drawable->getBoundingBox();
    if (!bb.valid()) return;
    double r0, r1;
    if (!clipToBox(_start, _end, bb, r0, r1)) return;

    const vrn::Vec3d d = _end - _start;
    std::vector<RawHit>& hits = scratchHits();
    hits.clear();

    if (vrn::Geometry* geometry = drawable->asGeometry())
    {
        const TriangleBVH* bvh = TriangleBVH::lookup(*geometry, &iv);
        if (!bvh) return;
        const std::vector<vrn::Vec3d>& vertices = bvh->getVertices();
        bvh->intersectSegment(_start, _end, r0, r1,
                              [&](const TriangleBVH::Triangle& tri, double t, double u, double v)
                              {
                                  RawHit hit;
                                  hit._ratio = t;
                                  hit._normal = triangleNormal(vertices[tri._v[0]], vertices[tri._v[1]],
                                                               vertices[tri._v[2]]);
                                  hit._frontFacing = hit._normal * d < 0.0;
                                  hit._primitiveIndex = tri._primitiveIndex;
                                  hit._hasIndices = true;
                                  for (int k = 0; k < 3; ++k)
                                      hit._index[k] = tri._v[k];
                                  hit._weight[0] = 1.0 - u - v;
                                  hit._weight[1] = u;
                                  hit._weight[2] = v;
                                  hit._kept = true;
                                  hits.push_back(hit);
                              });
    }
    else
    {
        vrn::TriangleFunctor<TriangleHits> functor;
        if (!drawable->supports(static_cast<const vrn::PrimitiveFunctor&>(functor))) return;
        functor._s = _start;
        functor._d = d;
        functor._r0 = r0;
        functor._r1 = r1;
        functor._hits = &hits;
        drawable->accept(static_cast<vrn::PrimitiveFunctor&>(functor));
    }
    if (hits.empty()) return;

    std::sort(hits.begin(), hits.end(), [](const RawHit& a, const RawHit& b) { return a._ratio < b._ratio; });

    vrn::RefMatrix* matrix = iv.getModelMatrix();
    std::size_t clusterStart = 0;
    for (std::size_t i = 0; i < hits.size(); ++i)
    {
        const RawHit& hit = hits[i];
        while (hits[clusterStart]._ratio < hit._ratio - SAME_CROSSING_RATIO)
            ++clusterStart;
        bool duplicate = false;
        for (std::size_t k = clusterStart; k < i && !duplicate; ++k)
            duplicate = hits[k]._kept && hits[k]._frontFacing == hit._frontFacing;
        if (duplicate)
        {
            hits[i]._kept = false;
            continue;
        }

        Intersection record;
        record._ratio = hit._ratio;
        record._nodePath = iv.getNodePath();
        record._drawable = drawable;
        record._matrix = matrix;
        record._localIntersectionPoint = _start + d * hit._ratio;
        record._localIntersectionNormal = hit._normal;
        record._primitiveIndex = hit._primitiveIndex;
        if (hit._hasIndices)
        {
            record._indexList.assign(hit._index, hit._index + 3);
            record._ratioList.assign(hit._weight, hit._weight + 3);
        }
        insertIntersection(record);
    }
}

} // namespace vrnUtil
