#pragma once

// What the segment intersector and the intersector group share, so that a batch of segments pays
// little per member: the bound test on a node, the drawable's set-up done once for every member
// that tests it, and the drawable visits that hits point back to instead of copying the node path.

#include "SegmentMath.h"

#include <vrn/BoundingBox.h>
#include <vrn/BoundingSphere.h>
#include <vrn/Drawable.h>
#include <vrn/Math.h>
#include <vrn/Matrixd.h>
#include <vrn/Node.h>
#include <vrn/RefMatrix.h>
#include <vrn/Referenced.h>
#include <vrn/Vec3d.h>
#include <vrn/ref_ptr.h>
#include <vrnUtil/LineSegmentIntersector.h>

#include <cmath>
#include <deque>
#include <vector>

namespace vrnUtil
{

class TriangleBVH;

namespace SegmentQuery
{

/// A node's bound as a segment sees it: the sphere grown by what float rounding of its centre and
/// radius may have cost, and the box around that. Set up once per node, tested by every segment.
class SphereBound
{
public:
    explicit SphereBound(const vrn::BoundingSphere& bs) : _c(bs.center())
    {
        // An invalid sphere (negative radius) holds no point.
        _radius2 = bs.radius() >= 0.0f ? double(bs.radius()) * double(bs.radius()) : -1.0;
        _slack = 0x1p-20 * (std::fabs(_c.x()) + std::fabs(_c.y()) + std::fabs(_c.z()) + double(bs.radius()));
        _r = double(bs.radius()) + _slack;
        for (int i = 0; i < 3; ++i)
        {
            _lo[i] = _c[i] - _r;
            _hi[i] = _c[i] + _r;
        }
    }

    /// Whether the segment s..e passes within the grown sphere. A segment reaching far beyond it
    /// is first cut to the sphere's box in double, so that it is judged by the piece near it,
    /// without cancellation.
    bool meets(const vrn::Vec3d& s, const vrn::Vec3d& e) const
    {
        // An end inside the sphere itself settles it (a height query's start below a terrain's
        // bound): the tests below, with their slack, can only agree.
        if ((s - _c).length2() <= _radius2 || (e - _c).length2() <= _radius2) return true;
        // Most bounds of a batch lie nowhere near a given segment: their boxes do not even overlap.
        for (int i = 0; i < 3; ++i)
            if (std::max(s[i], e[i]) < _lo[i] || std::min(s[i], e[i]) > _hi[i]) return false;
        // A segment no longer than 2^20 times the sphere's size is judged as it is, to far below
        // the slack; one reaching further is cut to the sphere's box first.
        vrn::Vec3d a = s, b = e;
        if (SegmentMath::extent(e - s) > 0x1p20 * (_r + _slack))
        {
            double r0, r1;
            if (!SegmentMath::clipToBox(a, b, _lo, _hi, r0, r1)) return false;
        }
        const vrn::Vec3d d = b - a;
        const double len2 = d.length2();
        double t = len2 > 0.0 ? ((_c - a) * d) / len2 : 0.0;
        t = vrn::clampTo(t, 0.0, 1.0);
        const vrn::Vec3d closest = a + d * t;
        const double rr = _r + 0x1p-40 * d.length();
        return (closest - _c).length2() <= rr * rr;
    }

    /// What meets() works out of a segment alone, for testing one segment against many bounds.
    struct Segment
    {
        explicit Segment(const vrn::Vec3d& s, const vrn::Vec3d& e) : _d(e - s)
        {
            _length2 = _d.length2();
            _length = _d.length();
            _extent = SegmentMath::extent(_d);
        }
        vrn::Vec3d _d;
        double _length2, _length, _extent;
    };

    /// meets(s, e) with the segment's own part worked out already: the very same arithmetic.
    bool meets(const vrn::Vec3d& s, const vrn::Vec3d& e, const Segment& segment) const
    {
        for (int i = 0; i < 3; ++i)
            if (std::max(s[i], e[i]) < _lo[i] || std::min(s[i], e[i]) > _hi[i]) return false;
        if (segment._extent > 0x1p20 * (_r + _slack)) return meets(s, e);
        const vrn::Vec3d& d = segment._d;
        double t = segment._length2 > 0.0 ? ((_c - s) * d) / segment._length2 : 0.0;
        t = vrn::clampTo(t, 0.0, 1.0);
        const vrn::Vec3d closest = s + d * t;
        const double rr = _r + 0x1p-40 * segment._length;
        return (closest - _c).length2() <= rr * rr;
    }

    /// Whether the box lies inside the sphere by half the slack: every segment through the box
    /// then meets() the sphere, whatever the rounding of either test.
    bool holds(const vrn::BoundingBox& box) const
    {
        const double r = _r - 0.5 * _slack;
        for (unsigned int k = 0; k < 8; ++k)
            if ((vrn::Vec3d(box.corner(k)) - _c).length2() > r * r) return false;
        return true;
    }

private:
    vrn::Vec3d _c;
    double _radius2, _slack, _r;
    double _lo[3], _hi[3];
};

/// One visit of a drawable during a traversal, which every hit found there points to: the path,
/// the drawable (kept alive while hits refer to it) and the local-to-root matrix.
struct DrawableVisit
{
    vrn::NodePath _nodePath;
    vrn::ref_ptr<vrn::Drawable> _drawable;
    vrn::ref_ptr<vrn::RefMatrix> _matrix;
    /// The matrix inverted once for the normals of every hit of the visit.
    vrn::Matrixd _inverse;
    bool _invertible = false;

    void setMatrix(vrn::RefMatrix* matrix)
    {
        _matrix = matrix;
        _invertible = matrix && _inverse.invert(*matrix);
    }

    vrn::Vec3d worldPoint(const vrn::Vec3d& local) const
    {
        return _matrix ? local * static_cast<const vrn::Matrixd&>(*_matrix) : local;
    }
    /// The normal carried by the inverse transpose, unit length; as given when the matrix is
    /// singular.
    vrn::Vec3d worldNormal(const vrn::Vec3d& local) const
    {
        if (!_matrix || !_invertible) return local;
        vrn::Vec3d normal = vrn::Matrixd::transform3x3(_inverse, local);
        normal.normalize();
        return normal;
    }
};

/// The visits of one traversal, shared by every intersector that recorded a hit in them. A deque,
/// so that hits may point into it while it grows. Started again once nobody holds it, it keeps its
/// records (and their paths' memory) for the next traversal: only the first _used are visits.
class HitVisits : public vrn::Referenced
{
public:
    std::deque<DrawableVisit> _visits;
    std::size_t _used = 0;

    DrawableVisit& add()
    {
        if (_used == _visits.size()) _visits.emplace_back();
        return _visits[_used++];
    }

    /// Forgets the visits, letting go of their drawables and matrices at once.
    void restart()
    {
        for (std::size_t i = 0; i < _used; ++i)
        {
            DrawableVisit& visit = _visits[i];
            visit._nodePath.clear();
            visit._drawable = nullptr;
            visit._matrix = nullptr;
        }
        _used = 0;
    }

protected:
    ~HitVisits() override = default;
};

/// A triangle hit before it becomes a record: ratio along the clipped segment, normal and vertices.
struct RawHit
{
    double _t;
    vrn::Vec3d _normal;
    unsigned int _primitiveIndex;
    bool _hasIndices;
    unsigned int _index[3];
    double _weight[3];
};

/// What every segment tests a drawable with, worked out once per drawable: its box grown by the
/// pad, the acceleration structure, the frame it lies in.
struct DrawableSetup
{
    vrn::Drawable* _drawable = nullptr;
    const TriangleBVH* _bvh = nullptr;
    vrn::RefMatrix* _matrix = nullptr;
    double _lo[3] = {0.0, 0.0, 0.0};
    double _hi[3] = {0.0, 0.0, 0.0};
    double _pad = 0.0;
    double _tolerance = 0.0;
    /// Segments longer than this are cut to the box before the triangle test.
    double _reach = 0.0;
    std::vector<RawHit>* _scratch = nullptr;
    /// The visit the hits found here point to, once the first is recorded: the same for every
    /// segment of the drawable.
    mutable const DrawableVisit* _visit = nullptr;
};

/// The members' hits of one batch traversal, member after member, shared by their intersectors.
class HitStore : public vrn::Referenced
{
public:
    std::vector<LineSegmentIntersector::Hit> _hits;
    std::vector<vrn::ref_ptr<vrn::Referenced>> _visitTables;

protected:
    ~HitStore() override = default;
};

/// The hits of a batch's members while its traversal runs, in the order found, so that recording
/// a hit touches neither the member nor anything recorded before. When the traversal ends each
/// member's are sorted out as if it had been alone, into one copy its intersector reads its stretch of.
struct BatchHits
{
    using Hit = LineSegmentIntersector::Hit;

    /// Forgets the last traversal's hits; owners[m] is member m's intersector when the batch
    /// keeps its hits, null otherwise.
    void start(std::size_t numMembers)
    {
        _hits.clear();
        _members.clear();
        _inMemberOrder = true;
        _counts.assign(numMembers, 0);
        _owners.assign(numMembers, nullptr);
        _visitTables.clear();
    }

    void add(std::uint32_t member, const Hit& hit)
    {
        // Room for a few hits per member at once (pages not written to cost nothing), in the last
        // store's memory when its intersectors have let it go.
        if (_hits.empty())
        {
            if (_hits.capacity() == 0 && _store && _store->referenceCount() == 1) _hits.swap(_store->_hits);
            _hits.clear();
            _hits.reserve(4 * _counts.size() + 16);
        }
        if (!_members.empty() && member < _members.back()) _inMemberOrder = false;
        _hits.push_back(hit);
        _members.push_back(member);
        ++_counts[member];
    }

    /// The store for this traversal's hits: the last one again when nobody else holds it.
    vrn::ref_ptr<HitStore> takeStore()
    {
        if (!_store || _store->referenceCount() > 1) _store = new HitStore;
        return _store;
    }

    /// After the members let their hits go: the last store keeps its memory for the next
    /// traversal and lets go of the visits (and drawables) the hits pointed to; one that somebody
    /// still holds is left to them.
    void release()
    {
        if (!_store) return;
        if (_store->referenceCount() > 1)
        {
            _store = nullptr;
            return;
        }
        // A table only the store held is started again and kept for the next traversal's visitor.
        for (vrn::ref_ptr<vrn::Referenced>& table : _store->_visitTables)
            if (table->referenceCount() == 1)
            {
                HitVisits* visits = static_cast<HitVisits*>(table.get());
                visits->restart();
                _spareVisits.emplace_back(visits);
            }
        _store->_visitTables.clear();
    }

    /// A visit table for a traversal: one kept from an earlier traversal, or a new one.
    vrn::ref_ptr<HitVisits> takeVisits()
    {
        if (_spareVisits.empty()) return new HitVisits;
        vrn::ref_ptr<HitVisits> visits = std::move(_spareVisits.back());
        _spareVisits.pop_back();
        return visits;
    }

    /// The hits in the order found, and whose each is.
    std::vector<Hit> _hits;
    std::vector<std::uint32_t> _members;
    /// Every member's hits came after those of the members before it (a single drawable, as for
    /// height queries): they are grouped by member already.
    bool _inMemberOrder = true;
    std::vector<std::uint32_t> _counts;
    std::vector<LineSegmentIntersector*> _owners;
    /// The visit tables the hits point into.
    std::vector<vrn::ref_ptr<vrn::Referenced>> _visitTables;
    vrn::ref_ptr<HitStore> _store;
    /// Visit tables nobody holds any more, started again.
    std::vector<vrn::ref_ptr<HitVisits>> _spareVisits;
};

/// The piece of a segment a drawable's hits were found on: hit ratios t are ratios of
/// _start + _direction·t, which lies at [_r0, _r1] of the segment as given.
struct ClippedSegment
{
    vrn::Vec3d _start;
    vrn::Vec3d _direction;
    double _r0 = 0.0;
    double _r1 = 1.0;
};

} // namespace SegmentQuery
} // namespace vrnUtil
