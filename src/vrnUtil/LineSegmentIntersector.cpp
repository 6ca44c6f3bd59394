#include <vrnUtil/LineSegmentIntersector.h>

#include "Implementation/SegmentMath.h"
#include "Implementation/TriangleBVH.h"

#include <vrnUtil/IntersectionVisitor.h>

#include <vrn/Geometry.h>
#include <vrn/TriangleFunctor.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace vrnUtil
{

namespace
{

using SegmentMath::EPSILON;

// Two hits closer than this along the segment, in root units, that cross the surface the same way
// are one crossing: an edge or vertex shared by triangles, or by neighbouring tiles.
constexpr double SAME_CROSSING_DISTANCE = 1e-3;

struct RawHit
{
    double _t;
    vrn::Vec3d _normal;
    unsigned int _primitiveIndex;
    bool _hasIndices;
    unsigned int _index[3];
    double _weight[3];
};

vrn::Vec3d triangleNormal(const vrn::Vec3d& a, const vrn::Vec3d& b, const vrn::Vec3d& c)
{
    vrn::Vec3d n = (b - a) ^ (c - a);
    n.normalize();
    return n;
}

double maxAbs(const vrn::BoundingBox& bb)
{
    double m = 0.0;
    for (int i = 0; i < 3; ++i)
        m = std::max(m, std::max(std::fabs(double(bb._min[i])), std::fabs(double(bb._max[i]))));
    return m;
}

/// Whether the segment s..e passes within the sphere grown by what float rounding of its centre
/// and radius may have cost. The segment is first cut to the sphere's box in double, so that one
/// reaching far beyond the sphere is judged by the piece near it, without cancellation.
bool segmentMeetsSphere(const vrn::Vec3d& s, const vrn::Vec3d& e, const vrn::BoundingSphere& bs)
{
    const vrn::Vec3d c(bs.center());
    const double slack =
        0x1p-20 * (std::fabs(c.x()) + std::fabs(c.y()) + std::fabs(c.z()) + double(bs.radius()));
    const double r = double(bs.radius()) + slack;
    const double lo[3] = {c.x() - r, c.y() - r, c.z() - r};
    const double hi[3] = {c.x() + r, c.y() + r, c.z() + r};
    // Most bounds of a batch lie nowhere near a given segment: their boxes do not even overlap.
    for (int i = 0; i < 3; ++i)
        if (std::max(s[i], e[i]) < lo[i] || std::min(s[i], e[i]) > hi[i]) return false;
    // A segment no longer than 2^20 times the sphere's size is judged as it is, to far below the
    // slack; one reaching further is cut to the sphere's box first, without cancellation.
    vrn::Vec3d a = s, b = e;
    if (SegmentMath::extent(e - s) > 0x1p20 * (r + slack))
    {
        double r0, r1;
        if (!SegmentMath::clipToBox(a, b, lo, hi, r0, r1)) return false;
    }
    const vrn::Vec3d d = b - a;
    const double len2 = d.length2();
    double t = len2 > 0.0 ? ((c - a) * d) / len2 : 0.0;
    t = vrn::clampTo(t, 0.0, 1.0);
    const vrn::Vec3d closest = a + d * t;
    const double rr = r + 0x1p-40 * d.length();
    return (closest - c).length2() <= rr * rr;
}

/// Brute force over what a drawable without indexed triangles hands to a TriangleFunctor.
struct TriangleHits
{
    const SegmentMath::WatertightSegment* _segment = nullptr;
    unsigned int _counter = 0;
    std::vector<RawHit>* _hits = nullptr;

    void operator()(const vrn::Vec3f& v1, const vrn::Vec3f& v2, const vrn::Vec3f& v3, bool)
    {
        const unsigned int index = _counter++;
        const vrn::Vec3d a(v1), b(v2), c(v3);
        double t, u, v;
        if (!_segment->intersect(a, b, c, 0u, t, u, v)) return;
        RawHit hit{};
        hit._t = t;
        hit._normal = triangleNormal(a, b, c);
        hit._primitiveIndex = index;
        hit._hasIndices = false;
        _hits->push_back(hit);
    }
};

std::vector<RawHit>& scratchHits()
{
    thread_local std::vector<RawHit> hits;
    return hits;
}

} // namespace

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
    _prepared = false;
    _missingDataRatio = 2.0;
    _missingDataReason.clear();
}

void LineSegmentIntersector::prepare()
{
    if (_prepared) return;
    _prepared = true;
    const vrn::Vec3d d = _end - _start;
    _usable =
        SegmentMath::finite(_start) && SegmentMath::finite(_end) && SegmentMath::finite(d) && _start != _end;
}

Intersector* LineSegmentIntersector::clone(IntersectionVisitor& iv)
{
    prepare();
    LineSegmentIntersector* root = _parent ? _parent.get() : this;
    vrn::Matrixd worldToLocal;
    bool invertible = true;
    if (const vrn::RefMatrix* localToRoot = iv.getModelMatrix())
        invertible = worldToLocal.invert(*localToRoot);

    // The piece of the segment inside the transform's bound (given in this frame), found as ratios
    // of the root's segment and carried into the local frame from there: a segment reaching far
    // out keeps the transform's translation instead of rounding it away.
    double r0 = 0.0, r1 = 1.0;
    bool missed = false;
    vrn::Vec3d a = _start, b = _end;
    const vrn::Node* node = iv.getFrameBoundNode();
    if (_usable && node && node->isCullingActive() && node->getBound().valid())
    {
        const vrn::BoundingSphere& bs = node->getBound();
        const vrn::Vec3d c(bs.center());
        const double r = double(bs.radius()) * (1.0 + 0x1p-20) +
                         0x1p-20 * (std::fabs(c.x()) + std::fabs(c.y()) + std::fabs(c.z()));
        const double lo[3] = {c.x() - r, c.y() - r, c.z() - r};
        const double hi[3] = {c.x() + r, c.y() + r, c.z() + r};
        if (!SegmentMath::clipToBox(a, b, lo, hi, r0, r1)) missed = true;
    }
    const double ratio0 = _ratio0 + (_ratio1 - _ratio0) * r0;
    const double ratio1 = _ratio0 + (_ratio1 - _ratio0) * r1;

    // a and b are in this intersector's frame; the root's frame lies between it and the new one.
    if (_parent)
    {
        a = a * _localToRoot;
        b = b * _localToRoot;
    }
    LineSegmentIntersector* clone =
        new LineSegmentIntersector(_coordinateFrame, a * worldToLocal, b * worldToLocal);
    if (const vrn::RefMatrix* localToRoot = iv.getModelMatrix()) clone->_localToRoot = *localToRoot;
    clone->_parent = root;
    clone->_ratio0 = ratio0;
    clone->_ratio1 = ratio1;
    clone->_prepared = true;
    clone->_usable = _usable && invertible && !missed && SegmentMath::finite(clone->_start) &&
                     SegmentMath::finite(clone->_end) && clone->_start != clone->_end;
    // A frame squashed flat holds nothing a segment can cross.
    if (!invertible) clone->incrementDisabledCount();
    return clone;
}

bool LineSegmentIntersector::enter(const vrn::Node& node)
{
    prepare();
    if (!_usable) return false;
    // Below a node the cull may not drop by its bound (absolute frames, paged levels not loaded
    // yet) the bound says nothing about where the geometry is.
    if (!node.isCullingActive()) return true;
    const vrn::BoundingSphere& bs = node.getBound();
    if (!bs.valid()) return true;
    return segmentMeetsSphere(_start, _end, bs);
}

void LineSegmentIntersector::reportMissingData(IntersectionVisitor&, const vrn::Node& node,
                                               const std::string& reason)
{
    prepare();
    // Where the segment enters the node's bound: hits before that are certain.
    double ratio = 0.0;
    const vrn::BoundingSphere& bs = node.getBound();
    if (node.isCullingActive() && bs.valid())
    {
        const vrn::Vec3d c(bs.center());
        const double r = double(bs.radius());
        double lo[3], hi[3];
        for (int i = 0; i < 3; ++i)
        {
            lo[i] = c[i] - r;
            hi[i] = c[i] + r;
        }
        double r0 = 0.0, r1 = 1.0;
        if (SegmentMath::clipRange(_start, _end, lo, hi, r0, r1)) ratio = r0;
        ratio = _ratio0 + (_ratio1 - _ratio0) * ratio;
    }
    LineSegmentIntersector* root = _parent ? _parent.get() : this;
    if (ratio < root->_missingDataRatio)
    {
        root->_missingDataRatio = ratio;
        root->_missingDataReason = reason;
    }
}

bool LineSegmentIntersector::getQueryBound(vrn::BoundingBoxd& box) const
{
    if (!SegmentMath::finite(_start) || !SegmentMath::finite(_end)) return false;
    box.init();
    box.expandBy(_start);
    box.expandBy(_end);
    return true;
}

void LineSegmentIntersector::insertIntersection(const Intersection& intersection)
{
    insertIntersection(Intersection(intersection));
}

void LineSegmentIntersector::insertIntersection(Intersection&& intersection)
{
    LineSegmentIntersector* root = _parent ? _parent.get() : this;
    Intersections& hits = root->_intersections;
    // Scaled before squaring: a segment 1e200 long is long, not infinite.
    vrn::Vec3d direction = root->_end - root->_start;
    const double scale =
        std::max(std::fabs(direction.x()), std::max(std::fabs(direction.y()), std::fabs(direction.z())));
    const double length = scale > 0.0 ? (direction / scale).length() * scale : 0.0;
    if (scale > 0.0) direction /= scale;
    if (length > 0.0 && std::isfinite(length) && !hits.empty())
    {
        const double window = SAME_CROSSING_DISTANCE / length + 4.0 * EPSILON;
        Intersection low, high;
        low._ratio = intersection._ratio - window;
        high._ratio = intersection._ratio + window;
        auto first = hits.lower_bound(low);
        auto last = hits.upper_bound(high);
        if (first != last)
        {
            const vrn::Vec3d unit = direction / direction.length();
            const vrn::Vec3d point = intersection.getWorldIntersectPoint();
            const bool front = intersection.getWorldIntersectNormal() * direction < 0.0;
            for (auto it = first; it != last; ++it)
            {
                if (std::fabs((it->getWorldIntersectPoint() - point) * unit) > SAME_CROSSING_DISTANCE)
                    continue;
                if ((it->getWorldIntersectNormal() * direction < 0.0) == front) return;
            }
        }
    }
    hits.insert(std::move(intersection));
}

void LineSegmentIntersector::intersect(IntersectionVisitor& iv, vrn::Drawable* drawable)
{
    prepare();
    if (!_usable) return;
    const vrn::BoundingBox& bb = drawable->getBoundingBox();
    if (!bb.valid()) return;

    vrn::Geometry* geometry = drawable->asGeometry();
    const TriangleBVH* bvh = geometry ? TriangleBVH::lookup(*geometry, &iv) : nullptr;
    if (geometry && !bvh) return;
    const double extent = maxAbs(bb);
    vrn::RefMatrix* matrix = iv.getModelMatrix();
    // Tiles in the root's frame share their border vertices bit for bit; below transforms each
    // tile rounded them in its own frame, and its rim edges are met with the tolerance that closes
    // those cracks.
    const double tolerance = bvh && matrix ? bvh->getTolerance() : 0.0;

    // Cut the segment down to the drawable's box in double, before any further arithmetic, so that
    // a segment reaching far out is tested by its piece near the geometry. The box is grown by the
    // tolerance and by what float rounding of the box may have cost; the watertight test then
    // settles every triangle exactly.
    const double pad = tolerance + 0x1p-22 * extent;
    double lo[3], hi[3];
    for (int i = 0; i < 3; ++i)
    {
        lo[i] = double(bb._min[i]) - pad;
        hi[i] = double(bb._max[i]) + pad;
    }
    // Every drawable of a frame is tested against the very same line, so that crossings on the
    // edges tiles share are watertight between them; only a segment reaching far beyond the
    // drawable (2^20 times its size) is cut to it first, since its own ends would cost precision.
    double r0 = 0.0, r1 = 1.0;
    vrn::Vec3d s = _start, e = _end;
    double size = 0.0;
    for (int i = 0; i < 3; ++i)
        size = std::max(size, hi[i] - lo[i]);
    if (SegmentMath::extent(e - s) > 0x1p20 * (size + extent + pad))
    {
        if (!SegmentMath::clipToBox(s, e, lo, hi, r0, r1)) return;
    }
    else if (!SegmentMath::clipRange(s, e, lo, hi, r0, r1))
        return;
    else
    {
        r0 = 0.0;
        r1 = 1.0;
    }
    SegmentMath::WatertightSegment segment;
    segment.set(s, e, tolerance);
    if (!segment.valid()) return;
    const vrn::Vec3d d = e - s;

    std::vector<RawHit>& hits = scratchHits();
    hits.clear();

    if (bvh)
    {
        const std::vector<vrn::Vec3d>& vertices = bvh->getVertices();
        bvh->intersectSegment(segment, pad,
                              [&](const TriangleBVH::Triangle& tri, double t, double u, double v)
                              {
                                  RawHit hit;
                                  hit._t = t;
                                  hit._normal = triangleNormal(vertices[tri._v[0]], vertices[tri._v[1]],
                                                               vertices[tri._v[2]]);
                                  hit._primitiveIndex = tri._primitiveIndex;
                                  hit._hasIndices = true;
                                  for (int k = 0; k < 3; ++k)
                                      hit._index[k] = tri._v[k];
                                  hit._weight[0] = 1.0 - u - v;
                                  hit._weight[1] = u;
                                  hit._weight[2] = v;
                                  hits.push_back(hit);
                              });
    }
    else
    {
        vrn::TriangleFunctor<TriangleHits> functor;
        if (!drawable->supports(static_cast<const vrn::PrimitiveFunctor&>(functor))) return;
        functor._segment = &segment;
        functor._hits = &hits;
        drawable->accept(static_cast<vrn::PrimitiveFunctor&>(functor));
    }
    if (hits.empty()) return;

    // Ties go by triangle, so that however the triangles were found the same hit is kept.
    std::sort(hits.begin(), hits.end(),
              [](const RawHit& a, const RawHit& b)
              { return a._t < b._t || (a._t == b._t && a._primitiveIndex < b._primitiveIndex); });

    for (const RawHit& hit : hits)
    {
        Intersection record;
        record._ratio = _ratio0 + (_ratio1 - _ratio0) * (r0 + (r1 - r0) * hit._t);
        record._nodePath = iv.getNodePath();
        record._drawable = drawable;
        record._matrix = matrix;
        record._localIntersectionPoint = s + d * hit._t;
        record._localIntersectionNormal = hit._normal;
        record._primitiveIndex = hit._primitiveIndex;
        if (hit._hasIndices)
        {
            record._indexList.assign(hit._index, hit._index + 3);
            record._ratioList.assign(hit._weight, hit._weight + 3);
        }
        insertIntersection(std::move(record));
    }
}

} // namespace vrnUtil
