#include <vrnUtil/LineSegmentIntersector.h>

#include "Implementation/Prefetch.h"
#include "Implementation/SegmentMath.h"
#include "Implementation/SegmentQuery.h"
#include "Implementation/TriangleBVH.h"

#include <vrnUtil/IntersectionVisitor.h>

#include <vrn/Geometry.h>
#include <vrn/TriangleFunctor.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vrnUtil
{

namespace
{

using SegmentMath::EPSILON;

// Two hits closer than this along the segment, in root units, that cross the surface the same way
// are one crossing: an edge or vertex shared by triangles, or by neighbouring tiles.
constexpr double SAME_CROSSING_DISTANCE = 1e-3;

using SegmentQuery::RawHit;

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

/// A grid or tree triangle met at ratio t, (u, v) the weights of its second and third vertex,
/// which lie at a, b and c.
inline void setRawHit(RawHit& hit, const TriangleBVH::Triangle& tri, double t, double u, double v,
                      const vrn::Vec3d& a, const vrn::Vec3d& b, const vrn::Vec3d& c)
{
    hit._t = t;
    hit._normal = triangleNormal(a, b, c);
    hit._primitiveIndex = tri._primitiveIndex;
    hit._hasIndices = true;
    for (int k = 0; k < 3; ++k)
        hit._index[k] = tri._v[k];
    hit._weight[0] = 1.0 - u - v;
    hit._weight[1] = u;
    hit._weight[2] = v;
}

std::vector<RawHit>& scratchHits()
{
    thread_local std::vector<RawHit> hits;
    return hits;
}

/// Whether some point of s..e may lie in the box [lo, hi]: the yes or no of clipRange() on the
/// whole segment, which is all a drawable's box test needs when the segment is not cut to it.
/// Each axis multiplies by its reciprocal rather than dividing twice, and the three are judged
/// together at the end; the range is widened just as generously, which more than covers the
/// one extra rounding, so a segment that meets the box is never turned away.
inline bool mayCrossBox(const vrn::Vec3d& s, const vrn::Vec3d& e, const double lo[3], const double hi[3])
{
    double r0 = 0.0, r1 = 1.0;
    for (int i = 0; i < 3; ++i)
    {
        const double d = e[i] - s[i];
        if (d == 0.0)
        {
            if (s[i] < lo[i] || s[i] > hi[i]) return false;
            continue;
        }
        const double inv = 1.0 / d;
        double ta, tb;
        if (std::fabs(inv) <= std::numeric_limits<double>::max())
        {
            ta = (lo[i] - s[i]) * inv;
            tb = (hi[i] - s[i]) * inv;
        }
        else
        {
            // So small a step that its reciprocal overflows: divided as the clip does.
            ta = (lo[i] - s[i]) / d;
            tb = (hi[i] - s[i]) / d;
        }
        if (ta > tb) std::swap(ta, tb);
        ta -= 8.0 * EPSILON * (std::fabs(ta) + 1.0);
        tb += 8.0 * EPSILON * (std::fabs(tb) + 1.0);
        r0 = std::max(r0, ta);
        r1 = std::min(r1, tb);
    }
    return r0 <= r1;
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

LineSegmentIntersector::Intersections& LineSegmentIntersector::getIntersections()
{
    const LineSegmentIntersector& top = root();
    if (!top._intersectionsBuilt) top.buildIntersections();
    return top.extras()._intersections;
}

const LineSegmentIntersector::Intersections& LineSegmentIntersector::getIntersections() const
{
    const LineSegmentIntersector& top = root();
    if (!top._intersectionsBuilt) top.buildIntersections();
    return top.extras()._intersections;
}

LineSegmentIntersector::Intersection LineSegmentIntersector::makeRecord(const Hit& hit)
{
    if (hit._record) return *hit._record;
    Intersection record;
    record._ratio = hit._ratio;
    record._nodePath = hit._visit->_nodePath;
    record._drawable = hit._visit->_drawable;
    record._matrix = hit._visit->_matrix;
    record._localIntersectionPoint = hit._point;
    record._localIntersectionNormal = hit._normal;
    record._primitiveIndex = hit._primitiveIndex;
    if (hit._hasIndices)
    {
        record._indexList.assign(hit._index, hit._index + 3);
        record._ratioList.assign(hit._weight, hit._weight + 3);
    }
    return record;
}

void LineSegmentIntersector::buildIntersections() const
{
    _intersectionsBuilt = true;
    Intersections& intersections = extras()._intersections;
    intersections.clear();
    // The hits are in order already: each goes in at the end, after its equals.
    const Hit* list = hits();
    for (std::size_t i = 0, n = numHits(); i < n; ++i)
        intersections.emplace_hint(intersections.end(), makeRecord(list[i]));
}

LineSegmentIntersector::Intersection LineSegmentIntersector::getFirstIntersection() const
{
    const LineSegmentIntersector& top = root();
    return top.numHits() == 0 ? Intersection() : makeRecord(top.hits()[0]);
}

const std::string& LineSegmentIntersector::getMissingDataReason() const
{
    static const std::string none;
    const LineSegmentIntersector& top = root();
    return top._extras ? top._extras->_missingDataReason : none;
}

double LineSegmentIntersector::getIntersectionRatio(unsigned int i) const
{
    return root().hits()[i]._ratio;
}

vrn::Vec3d LineSegmentIntersector::getWorldIntersectPoint(unsigned int i) const
{
    return worldPoint(root().hits()[i]);
}

vrn::Vec3d LineSegmentIntersector::worldPoint(const Hit& hit)
{
    return hit._record ? hit._record->getWorldIntersectPoint() : hit._visit->worldPoint(hit._point);
}

vrn::Vec3d LineSegmentIntersector::worldNormal(const Hit& hit)
{
    return hit._record ? hit._record->getWorldIntersectNormal() : hit._visit->worldNormal(hit._normal);
}

std::vector<LineSegmentIntersector::Hit>& LineSegmentIntersector::ownHits()
{
    if (_sharedHits)
    {
        _hits.assign(_sharedHits, _sharedHits + _numSharedHits);
        // The copies still point into the batch's visit tables.
        _visitTables.push_back(_sharedStore);
        _sharedStore = nullptr;
        _sharedHits = nullptr;
        _numSharedHits = 0;
    }
    return _hits;
}

void LineSegmentIntersector::reset()
{
    Intersector::reset();
    _hits.clear();
    _sharedHits = nullptr;
    _numSharedHits = 0;
    _sharedStore = nullptr;
    _batch = nullptr;
    _visitTables.clear();
    _extras = nullptr;
    _intersectionsBuilt = true;
    _prepared = false;
    _missingDataRatio = 2.0;
}

void LineSegmentIntersector::prepare()
{
    if (_prepared) return;
    _prepared = true;
    // A finite difference has finite ends (an end that is not gives an infinite or NaN one), and
    // is zero only where the ends are equal.
    const vrn::Vec3d d = _end - _start;
    _usable = SegmentMath::finite(d) && (d.x() != 0.0 || d.y() != 0.0 || d.z() != 0.0);
}

Intersector* LineSegmentIntersector::clone(IntersectionVisitor& iv)
{
    prepare();
    LineSegmentIntersector* top = _parent ? _parent : this;
    return cloneSegment(iv, _coordinateFrame, top, top, _parent ? _frame.get() : nullptr, _start, _end,
                        _usable, _ratio0, _ratio1);
}

LineSegmentIntersector* LineSegmentIntersector::cloneSegment(IntersectionVisitor& iv, CoordinateFrame cf,
                                                             LineSegmentIntersector* root,
                                                             vrn::Referenced* holder,
                                                             const vrn::RefMatrix* frame,
                                                             const vrn::Vec3d& start, const vrn::Vec3d& end,
                                                             bool usable, double ratio0, double ratio1)
{
    vrn::Matrixd worldToLocal;
    const bool invertible = iv.getInverseModelMatrix(worldToLocal);

    // The piece of the segment inside the transform's bound (given in this frame), found as ratios
    // of the root's segment and carried into the local frame from there: a segment reaching far
    // out keeps the transform's translation instead of rounding it away.
    double r0 = 0.0, r1 = 1.0;
    bool missed = false;
    vrn::Vec3d a = start, b = end;
    const vrn::Node* node = iv.getFrameBoundNode();
    if (usable && node && node->isCullingActive() && node->getBound().valid())
    {
        const vrn::BoundingSphere& bs = node->getBound();
        const vrn::Vec3d c(bs.center());
        const double r = double(bs.radius()) * (1.0 + 0x1p-20) +
                         0x1p-20 * (std::fabs(c.x()) + std::fabs(c.y()) + std::fabs(c.z()));
        const double lo[3] = {c.x() - r, c.y() - r, c.z() - r};
        const double hi[3] = {c.x() + r, c.y() + r, c.z() + r};
        if (!SegmentMath::clipToBox(a, b, lo, hi, r0, r1)) missed = true;
    }
    const double clone0 = ratio0 + (ratio1 - ratio0) * r0;
    const double clone1 = ratio0 + (ratio1 - ratio0) * r1;

    // a and b are in the frame being left; the root's frame lies between it and the new one. A
    // clone made with no matrix lies in the root's frame.
    if (frame)
    {
        a = a * static_cast<const vrn::Matrixd&>(*frame);
        b = b * static_cast<const vrn::Matrixd&>(*frame);
    }
    LineSegmentIntersector* clone = new LineSegmentIntersector(cf, a * worldToLocal, b * worldToLocal);
    clone->_frame = iv.getModelMatrix();
    clone->_parent = root;
    clone->_parentHolder = holder;
    clone->_ratio0 = clone0;
    clone->_ratio1 = clone1;
    clone->_prepared = true;
    clone->_usable = usable && invertible && !missed && SegmentMath::finite(clone->_start) &&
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
    return SegmentQuery::SphereBound(bs).meets(_start, _end);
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
    LineSegmentIntersector* root = _parent ? _parent : this;
    if (ratio < root->_missingDataRatio)
    {
        root->_missingDataRatio = ratio;
        root->extras()._missingDataReason = reason;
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
    LineSegmentIntersector* top = _parent ? _parent : this;
    std::vector<std::unique_ptr<Intersection>>& records = top->extras()._records;
    records.push_back(std::make_unique<Intersection>(intersection));
    const Intersection& record = *records.back();
    Hit hit{};
    hit._ratio = record._ratio;
    hit._visit = nullptr;
    hit._record = &record;
    if (top->_batch)
    {
        // The batch settles at the end whether it is a crossing found already; the record stays
        // until the intersector is reset either way.
        addHit(hit);
        return;
    }
    const std::size_t before = top->numHits();
    addHit(hit);
    if (top->numHits() == before) records.pop_back();
}

template <class ForEachNear>
bool LineSegmentIntersector::repeats(const vrn::Vec3d& start, const vrn::Vec3d& end, const Hit& hit,
                                     ForEachNear&& forEachNear)
{
    // Scaled before squaring: a segment 1e200 long is long, not infinite.
    vrn::Vec3d direction = end - start;
    const double scale =
        std::max(std::fabs(direction.x()), std::max(std::fabs(direction.y()), std::fabs(direction.z())));
    const double length = scale > 0.0 ? (direction / scale).length() * scale : 0.0;
    if (scale > 0.0) direction /= scale;
    if (!(length > 0.0 && std::isfinite(length))) return false;
    const double window = SAME_CROSSING_DISTANCE / length + 4.0 * EPSILON;
    bool known = false, repeated = false, front = false;
    vrn::Vec3d unit, point;
    forEachNear(hit._ratio - window, hit._ratio + window,
                [&](const Hit& other)
                {
                    if (repeated) return;
                    if (!known)
                    {
                        known = true;
                        unit = direction / direction.length();
                        point = worldPoint(hit);
                        front = worldNormal(hit) * direction < 0.0;
                    }
                    if (std::fabs((worldPoint(other) - point) * unit) > SAME_CROSSING_DISTANCE) return;
                    if ((worldNormal(other) * direction < 0.0) == front) repeated = true;
                });
    return repeated;
}

std::size_t LineSegmentIntersector::placeHit(const Hit* hits, std::size_t count, const Hit& hit,
                                             const vrn::Vec3d& start, const vrn::Vec3d& end)
{
    auto above = [](double ratio, const Hit& h) { return ratio < h._ratio; };
    const Hit* last = hits + count;
    if (count > 0 && repeats(start, end, hit,
                             [&](double low, double high, auto&& visit)
                             {
                                 const Hit* from = std::lower_bound(hits, last, low,
                                                                    [](const Hit& h, double ratio)
                                                                    { return h._ratio < ratio; });
                                 const Hit* to = std::upper_bound(from, last, high, above);
                                 for (const Hit* h = from; h != to; ++h)
                                     visit(*h);
                             }))
        return DROPPED;
    // After every hit of equal ratio: ties stay in the order found.
    if (count == 0 || !(hit._ratio < hits[count - 1]._ratio)) return count;
    return std::size_t(std::upper_bound(hits, last, hit._ratio, above) - hits);
}

void LineSegmentIntersector::addHit(const Hit& hit)
{
    LineSegmentIntersector* top = _parent ? _parent : this;
    // During a batch traversal the batch keeps the hits, also those found in other frames.
    if (top->_batch)
    {
        top->_batch->add(top->_batchMember, hit);
        return;
    }
    std::vector<Hit>& hits = top->ownHits();
    const std::size_t at = placeHit(hits.data(), hits.size(), hit, top->_start, top->_end);
    if (at == DROPPED) return;
    top->_intersectionsBuilt = false;
    hits.insert(hits.begin() + std::ptrdiff_t(at), hit);
}

bool LineSegmentIntersector::setUpDrawable(IntersectionVisitor& iv, vrn::Drawable* drawable,
                                           SegmentQuery::DrawableSetup& setup)
{
    const vrn::BoundingBox& bb = drawable->getBoundingBox();
    if (!bb.valid()) return false;

    vrn::Geometry* geometry = drawable->asGeometry();
    const TriangleBVH* bvh = geometry ? TriangleBVH::lookup(*geometry, &iv) : nullptr;
    if (geometry && !bvh) return false;
    const double extent = maxAbs(bb);
    vrn::RefMatrix* matrix = iv.getModelMatrix();
    // Tiles in the root's frame share their border vertices bit for bit; below transforms each
    // tile rounded them in its own frame, and its rim edges are met with the tolerance that closes
    // those cracks.
    const double tolerance = bvh && matrix ? bvh->getTolerance() : 0.0;

    // The box is grown by the tolerance and by what float rounding of the box may have cost; the
    // watertight test then settles every triangle exactly.
    const double pad = tolerance + 0x1p-22 * extent;
    double size = 0.0;
    for (int i = 0; i < 3; ++i)
    {
        setup._lo[i] = double(bb._min[i]) - pad;
        setup._hi[i] = double(bb._max[i]) + pad;
        size = std::max(size, setup._hi[i] - setup._lo[i]);
    }
    setup._drawable = drawable;
    setup._bvh = bvh;
    setup._matrix = matrix;
    setup._pad = pad;
    setup._tolerance = tolerance;
    setup._reach = 0x1p20 * (size + extent + pad);
    setup._scratch = &scratchHits();
    return true;
}

void LineSegmentIntersector::intersect(IntersectionVisitor& iv, vrn::Drawable* drawable)
{
    prepare();
    if (!_usable) return;
    SegmentQuery::DrawableSetup setup;
    if (setUpDrawable(iv, drawable, setup)) intersect(iv, setup);
}

void LineSegmentIntersector::intersect(IntersectionVisitor& iv, const SegmentQuery::DrawableSetup& setup)
{
    prepare();
    if (!_usable) return;
    SegmentQuery::ClippedSegment clipped;
    if (findHits(_start, _end, setup, clipped)) recordHits(iv, setup, clipped);
}

bool LineSegmentIntersector::findHits(const vrn::Vec3d& start, const vrn::Vec3d& end,
                                      const SegmentQuery::DrawableSetup& setup,
                                      SegmentQuery::ClippedSegment& clipped, const double* range)
{
    // Cut the segment down to the drawable's box in double, before any further arithmetic, so that
    // a segment reaching far out is tested by its piece near the geometry. Every drawable of a
    // frame is tested against the very same line, so that crossings on the edges tiles share are
    // watertight between them; only a segment reaching far beyond the drawable (2^20 times its
    // size) is cut to it first, since its own ends would cost precision.
    double r0 = 0.0, r1 = 1.0;
    vrn::Vec3d s = start, e = end;
    // The piece of the segment the walk starts from, as ratios of s..e.
    double from = 0.0, to = 1.0;
    if (SegmentMath::extent(e - s) > setup._reach)
    {
        if (!SegmentMath::clipToBox(s, e, setup._lo, setup._hi, r0, r1)) return false;
    }
    else if (range)
    {
        from = range[0];
        to = range[1];
    }
    else if (!mayCrossBox(s, e, setup._lo, setup._hi))
        return false;
    SegmentMath::WatertightSegment segment;
    segment.set(s, e, setup._tolerance);
    if (!segment.valid()) return false;

    std::vector<RawHit>& hits = *setup._scratch;
    hits.clear();

    if (setup._bvh)
    {
        auto add = [&](const TriangleBVH::Triangle& tri, double t, double u, double v, const vrn::Vec3d& a,
                       const vrn::Vec3d& b, const vrn::Vec3d& c)
        {
            RawHit hit;
            setRawHit(hit, tri, t, u, v, a, b, c);
            hits.push_back(hit);
        };
        // A height query on a grid is handed its triangles' corners: it need not wait for the
        // vertex array.
        if (setup._bvh->dropsVertically(segment))
            setup._bvh->intersectVertical(segment, setup._pad, add);
        else
        {
            const std::vector<vrn::Vec3d>& vertices = setup._bvh->getVertices();
            setup._bvh->intersectSegment(
                segment, setup._pad, from, to,
                [&](const TriangleBVH::Triangle& tri, double t, double u, double v)
                { add(tri, t, u, v, vertices[tri._v[0]], vertices[tri._v[1]], vertices[tri._v[2]]); });
        }
    }
    else
    {
        vrn::TriangleFunctor<TriangleHits> functor;
        if (!setup._drawable->supports(static_cast<const vrn::PrimitiveFunctor&>(functor))) return false;
        functor._segment = &segment;
        functor._hits = &hits;
        setup._drawable->accept(static_cast<vrn::PrimitiveFunctor&>(functor));
    }
    if (hits.empty()) return false;

    // Ties go by triangle, so that however the triangles were found the same hit is kept.
    if (hits.size() > 1)
        std::sort(hits.begin(), hits.end(),
                  [](const RawHit& a, const RawHit& b)
                  { return a._t < b._t || (a._t == b._t && a._primitiveIndex < b._primitiveIndex); });
    clipped._start = s;
    clipped._direction = e - s;
    clipped._r0 = r0;
    clipped._r1 = r1;
    return true;
}

// Everything a drop calls is folded into it: the drop is short, and left to itself the compiler
// keeps the projections and the hit's record as calls of their own.
__attribute__((flatten)) bool
LineSegmentIntersector::dropThroughGrid(IntersectionVisitor& iv, const SegmentQuery::DrawableSetup& setup,
                                        const vrn::Vec3d& start, const vrn::Vec3d& end,
                                        SegmentQuery::BatchHits& batch, std::uint32_t member)
{
    // Only a drop that findHits() would test whole, without cutting it to the box first.
    const vrn::Vec3d d = end - start;
    if (!setup._bvh || !setup._bvh->isGrid() || d.x() != 0.0 || d.y() != 0.0 ||
        SegmentMath::extent(d) > setup._reach)
        return false;
    if (!mayCrossBox(start, end, setup._lo, setup._hi)) return true;
    SegmentMath::WatertightSegment segment;
    segment.set(start, end, setup._tolerance);
    if (!segment.valid()) return true;

    // A drop meets the triangles of a cell or two, a few more on a line or a corner: they wait on
    // the stack in the order findHits() sorts them into (along the segment, ties by triangle). A
    // pad wide enough to take in more sends the drop the general way.
    constexpr int MOST = 8;
    RawHit found[MOST];
    int numFound = 0;
    bool tooMany = false;
    setup._bvh->intersectVertical(
        segment, setup._pad,
        [&](const TriangleBVH::Triangle& tri, double t, double u, double v, const vrn::Vec3d& a,
            const vrn::Vec3d& b, const vrn::Vec3d& c)
        {
            if (numFound == MOST)
            {
                tooMany = true;
                return;
            }
            int k = numFound++;
            for (; k > 0 && (t < found[k - 1]._t ||
                             (t == found[k - 1]._t && tri._primitiveIndex < found[k - 1]._primitiveIndex));
                 --k)
                found[k] = found[k - 1];
            setRawHit(found[k], tri, t, u, v, a, b, c);
        });
    if (tooMany) return false;
    if (numFound == 0) return true;

    if (!setup._visit)
    {
        // The batch's visits go into a table an earlier traversal left, when there is one.
        if (!iv._hitVisits) iv._hitVisits = batch.takeVisits();
        setup._visit = iv.visitOf(setup._drawable, setup._matrix);
    }
    if (batch._visitTables.empty() || batch._visitTables.back() != iv._hitVisits)
        batch._visitTables.push_back(iv._hitVisits.get());
    SegmentQuery::ClippedSegment clipped;
    clipped._start = start;
    clipped._direction = d;
    for (int k = 0; k < numFound; ++k)
        batch.add(member, makeHit(found[k], setup._visit, clipped, 0.0, 1.0));
    return true;
}

LineSegmentIntersector::Hit LineSegmentIntersector::makeHit(const SegmentQuery::RawHit& raw,
                                                            const SegmentQuery::DrawableVisit* visit,
                                                            const SegmentQuery::ClippedSegment& clipped,
                                                            double ratio0, double ratio1)
{
    const double r0 = clipped._r0, r1 = clipped._r1;
    Hit hit;
    hit._ratio = ratio0 + (ratio1 - ratio0) * (r0 + (r1 - r0) * raw._t);
    hit._visit = visit;
    hit._record = nullptr;
    hit._point = clipped._start + clipped._direction * raw._t;
    hit._normal = raw._normal;
    hit._primitiveIndex = raw._primitiveIndex;
    hit._hasIndices = raw._hasIndices;
    for (int k = 0; k < 3; ++k)
    {
        hit._index[k] = raw._hasIndices ? raw._index[k] : 0u;
        hit._weight[k] = raw._hasIndices ? raw._weight[k] : 0.0;
    }
    return hit;
}

void LineSegmentIntersector::recordHits(IntersectionVisitor& iv, const SegmentQuery::DrawableSetup& setup,
                                        const SegmentQuery::ClippedSegment& clipped)
{
    // Every hit of this visit points to one record of it, shared with the other segments of the
    // traversal that meet the drawable.
    LineSegmentIntersector* top = _parent ? _parent : this;
    if (!setup._visit) setup._visit = iv.visitOf(setup._drawable, setup._matrix);
    const SegmentQuery::DrawableVisit* visit = setup._visit;
    if (top->_visitTables.empty() || top->_visitTables.back() != iv._hitVisits)
        top->_visitTables.push_back(iv._hitVisits.get());

    for (const RawHit& raw : *setup._scratch)
        addHit(makeHit(raw, visit, clipped, _ratio0, _ratio1));
}

void LineSegmentIntersector::recordHits(IntersectionVisitor& iv, const SegmentQuery::DrawableSetup& setup,
                                        const SegmentQuery::ClippedSegment& clipped,
                                        SegmentQuery::BatchHits& batch, std::uint32_t member)
{
    if (!setup._visit)
    {
        // The batch's visits go into a table an earlier traversal left, when there is one.
        if (!iv._hitVisits) iv._hitVisits = batch.takeVisits();
        setup._visit = iv.visitOf(setup._drawable, setup._matrix);
    }
    const SegmentQuery::DrawableVisit* visit = setup._visit;
    if (batch._visitTables.empty() || batch._visitTables.back() != iv._hitVisits)
        batch._visitTables.push_back(iv._hitVisits.get());
    // A batch member is the top of its clone chain: its hits are ratios of its own segment.
    for (const RawHit& raw : *setup._scratch)
        batch.add(member, makeHit(raw, visit, clipped, 0.0, 1.0));
}

void LineSegmentIntersector::takeBatchHits(SegmentQuery::BatchHits& batch)
{
    if (batch._hits.empty())
    {
        for (LineSegmentIntersector* owner : batch._owners)
            if (owner) owner->_batch = nullptr;
        batch.start(0);
        return;
    }
    // Each member's hits together, in the order they were found.
    const std::size_t numMembers = batch._counts.size();
    std::vector<std::uint32_t>& next = batch._counts;
    std::uint32_t total = 0;
    for (std::size_t m = 0; m < numMembers; ++m)
    {
        const std::uint32_t count = next[m];
        next[m] = total;
        total += count;
    }
    vrn::ref_ptr<SegmentQuery::HitStore> store = batch.takeStore();
    store->_visitTables = batch._visitTables;
    if (batch._inMemberOrder)
    {
        store->_hits.swap(batch._hits);
        // Where each member's hits end: where the next one's begin.
        for (std::size_t m = 0; m < numMembers; ++m)
            next[m] = m + 1 < numMembers ? next[m + 1] : total;
    }
    else
    {
        // Every place up to total is written below: only a store that must grow is filled first.
        if (store->_hits.size() < total) store->_hits.resize(total);
        for (std::size_t k = 0; k < batch._hits.size(); ++k)
            store->_hits[next[batch._members[k]]++] = batch._hits[k];
    }
    Hit* hits = store->_hits.data();

    // Then each member's are put in order along its segment as if it had been alone, one at a
    // time in the order found, a hit that repeats a crossing kept before it dropped.
    // Each owner is let go of by the batch on the way, so that it is reached once.
    std::uint32_t first = 0;
    for (std::size_t m = 0; m < numMembers; ++m)
    {
        // The owners lie wherever they were made: the next ones are on their way meanwhile.
        constexpr std::size_t AHEAD = 8;
        if (m + AHEAD < numMembers && batch._owners[m + AHEAD])
            prefetchObject(batch._owners[m + AHEAD], sizeof(LineSegmentIntersector));
        LineSegmentIntersector* owner = batch._owners[m];
        if (owner) owner->_batch = nullptr;
        const std::uint32_t end = next[m];
        if (end == first) continue;
        Hit* own = hits + first;
        // The first hit is in its place already (a height query's only one).
        std::size_t kept = 1;
        for (std::uint32_t i = first + 1; i < end; ++i)
        {
            const Hit hit = hits[i];
            const std::size_t at = placeHit(own, kept, hit, owner->_start, owner->_end);
            if (at == DROPPED) continue;
            std::copy_backward(own + at, own + kept, own + kept + 1);
            own[at] = hit;
            ++kept;
        }
        owner->_sharedHits = own;
        owner->_numSharedHits = kept;
        owner->_sharedStore = store.get();
        owner->_intersectionsBuilt = false;
        first = end;
    }
    batch.start(0);
}

} // namespace vrnUtil
