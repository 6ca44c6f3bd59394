#include <vrnUtil/IntersectorGroup.h>

#include "Implementation/Prefetch.h"
#include "Implementation/SegmentMath.h"
#include "Implementation/SegmentQuery.h"
#include "Implementation/TriangleBVH.h"

#include <vrnUtil/LineSegmentIntersector.h>

#include <vrn/Geode.h>
#include <vrn/Group.h>
#include <vrn/Node.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <typeinfo>

namespace vrnUtil
{

namespace
{

// Below this many members still going, asking each is cheaper than looking them up.
constexpr std::size_t INDEX_THRESHOLD = 64;
constexpr std::uint32_t INDEX_AFTER_OFFERS = 2;
// A level opened by a group of at least this many children sorts its members out to them all at
// once; fewer are looked up one by one.
constexpr unsigned int CHILD_TABLE_MIN_CHILDREN = 8;
// How many members ahead a pass over all of them asks for their intersectors.
constexpr std::size_t MEMBERS_AHEAD = 8;

template <class Member> void prefetchVertical(const TriangleBVH& bvh, const Member& member)
{
    if (member._segment && member._lo.x() == member._hi.x() && member._lo.y() == member._hi.y())
        bvh.prefetchVertical(member._lo.x(), member._lo.y());
}

/// The box the index looks a node's bound up with: generous, the members settle the exact test.
vrn::BoundingBoxd lookupBox(const vrn::BoundingSphere& bs)
{
    const vrn::Vec3d c(bs.center());
    const double r = double(bs.radius()) * (1.0 + 1e-6) +
                     1e-6 * (std::fabs(c.x()) + std::fabs(c.y()) + std::fabs(c.z())) + 1e-9;
    return vrn::BoundingBoxd(c - vrn::Vec3d(r, r, r), c + vrn::Vec3d(r, r, r));
}

/// Whether the query may reach into the box. Only a member's own enter() decides; this turns away
/// the many candidates of an index cell whose segment passes the box by, as generously as the
/// box itself was drawn, and a hair more for the rounding of a long segment.
template <class Query> bool mayMeet(const Query& query, const vrn::BoundingBoxd& box)
{
    if (query._kind != 2)
    {
        for (int i = 0; i < 3; ++i)
            if (query._hi[i] < box._min[i] || query._lo[i] > box._max[i]) return false;
        return true;
    }
    // Most are turned away by the segment's own box already, without a division.
    for (int i = 0; i < 3; ++i)
        if (std::max(query._lo[i], query._hi[i]) < box._min[i] ||
            std::min(query._lo[i], query._hi[i]) > box._max[i])
            return false;
    const double grow = 0x1p-30 * SegmentMath::extent(query._hi - query._lo);
    const double lo[3] = {box._min[0] - grow, box._min[1] - grow, box._min[2] - grow};
    const double hi[3] = {box._max[0] + grow, box._max[1] + grow, box._max[2] + grow};
    double r0 = 0.0, r1 = 1.0;
    return SegmentMath::clipRange(query._lo, query._hi, lo, hi, r0, r1);
}

/// One axis of a segment s + d·t, t in [0, 1], for finding the ratios over many intervals of that
/// axis: [lo, hi] is reached at the ratios [t0, t1], widened by the rounding of the arithmetic
/// as the drawable's own box test widens them; t0 > t1 when never. No branch depends on the
/// interval, so that a walk over many of them is not held up by guessing wrong.
struct SegmentAxis
{
    double s, d, inv;
    bool divide;

    SegmentAxis(double start, double step) : s(start), d(step), inv(1.0 / step)
    {
        // So small a step that its reciprocal overflows: divided instead.
        divide = !(std::fabs(inv) <= std::numeric_limits<double>::max());
    }

    void range(double lo, double hi, double& t0, double& t1) const
    {
        double low, high;
        reach(lo, hi, low, high);
        widen(low, high, t0, t1);
    }

    /// The ratios before widening and clamping; ±2, beyond any ratio kept, where the segment keeps
    /// its place on the axis (inside or never). Several axes' are narrowed together and widened
    /// once: widening is monotonic, so that gives what widening each would.
    void reach(double lo, double hi, double& low, double& high) const
    {
        if (d == 0.0)
        {
            const bool inside = s >= lo && s <= hi;
            low = inside ? -2.0 : 2.0;
            high = inside ? 2.0 : -2.0;
            return;
        }
        const double ta = divide ? (lo - s) / d : (lo - s) * inv;
        const double tb = divide ? (hi - s) / d : (hi - s) * inv;
        low = std::min(ta, tb);
        high = std::max(ta, tb);
    }

    static void widen(double low, double high, double& t0, double& t1)
    {
        t0 = std::max(low - 8.0 * SegmentMath::EPSILON * (std::fabs(low) + 1.0), 0.0);
        t1 = std::min(high + 8.0 * SegmentMath::EPSILON * (std::fabs(high) + 1.0), 1.0);
    }
};

/// The float at or below (down) or at or above a ratio in [0, 1].
float roundRatio(double ratio, bool down)
{
    float f = static_cast<float>(ratio);
    // Rounded the wrong way: one step back, which stays in [0, 1] (f is above 0 when above the ratio
    // rounding down, below 1 when below it rounding up).
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    if (down)
        bits -= double(f) > ratio ? 1u : 0u;
    else
        bits += double(f) < ratio ? 1u : 0u;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

/// The first of the ascending lines at or above v (above v when strict), as a binary search finds
/// it: guessed from the mean spacing, 1 / scale, which is exact on evenly spaced lines, and walked
/// a few lines from there before falling back to the search.
std::size_t firstLine(const std::vector<double>& lines, double scale, double v, bool strict)
{
    const std::size_t n = lines.size();
    auto before = [&](std::size_t i) { return strict ? !(v < lines[i]) : lines[i] < v; };
    const double guess = (v - lines[0]) * scale;
    const std::size_t i =
        walkToPartition(n, guess >= 0.0 ? (guess < double(n) ? std::size_t(guess) : n) : 0, 8, before);
    if (i <= n) return i;
    return std::size_t(strict ? std::upper_bound(lines.begin(), lines.end(), v) - lines.begin()
                              : std::lower_bound(lines.begin(), lines.end(), v) - lines.begin());
}

} // namespace

/// A group's children as tiles side by side: column lines in x, row lines in y, each tile one
/// cell between consecutive lines, with its height range. What it was made from is kept to tell
/// whether it still holds: the children, their drawables, boxes and bounds.
struct IntersectorGroup::TileLattice
{
    const vrn::Group* _group = nullptr;
    std::vector<const vrn::Node*> _nodes;
    std::vector<const vrn::Drawable*> _drawables;
    std::vector<vrn::BoundingBox> _boxes;
    std::vector<vrn::BoundingSphere> _bounds;
    std::vector<std::uint8_t> _culled;

    bool _recognised = false;
    std::vector<double> _columns, _rows;
    /// Lines per unit, the lines' mean spacing inverted.
    double _columnScale = 0.0, _rowScale = 0.0;
    /// Per cell, row by row: its tile as child index + 1, 0 where there is none, and the tile's
    /// heights grown by the pad.
    std::vector<std::uint32_t> _cells;
    std::vector<double> _zLo, _zHi;
    /// More than any tile's drawable grows its box by for the segment test, with room for the
    /// rounding of the walk.
    double _pad = 0.0;

    /// Lays the children out on lines; false when they are not tiles side by side.
    bool layOut()
    {
        const std::size_t n = _nodes.size();
        double extent = 0.0;
        _columns.clear();
        _rows.clear();
        for (std::size_t c = 0; c < n; ++c)
        {
            const vrn::BoundingBox& bb = _boxes[c];
            // Where the segments are judged by the child's bound, it must hold the whole box, or
            // a segment the bound turns away could still meet the tile.
            if (_culled[c] && !SegmentQuery::SphereBound(_bounds[c]).holds(bb)) return false;
            for (int k = 0; k < 3; ++k)
                extent =
                    std::max(extent, std::max(std::fabs(double(bb._min[k])), std::fabs(double(bb._max[k]))));
            _columns.push_back(bb._min[0]);
            _columns.push_back(bb._max[0]);
            _rows.push_back(bb._min[1]);
            _rows.push_back(bb._max[1]);
        }
        for (std::vector<double>* lines : {&_columns, &_rows})
        {
            std::sort(lines->begin(), lines->end());
            lines->erase(std::unique(lines->begin(), lines->end()), lines->end());
        }
        const std::size_t numColumns = _columns.size() - 1, numRows = _rows.size() - 1;
        // A sparse layout (tiles strewn about) is not worth a table of cells.
        if (double(numColumns) * double(numRows) > 4.0 * double(n) + 64.0) return false;
        _cells.assign(numColumns * numRows, 0);
        _zLo.assign(numColumns * numRows, 0.0);
        _zHi.assign(numColumns * numRows, 0.0);
        _columnScale = double(numColumns) / (_columns.back() - _columns.front());
        _rowScale = double(numRows) / (_rows.back() - _rows.front());
        // A drawable's box is grown by its tolerance and 2^-22 of its largest coordinate, the
        // tolerance being at most 2^-23 of it.
        _pad = 0x1p-20 * extent;
        for (std::size_t c = 0; c < n; ++c)
        {
            const vrn::BoundingBox& bb = _boxes[c];
            const std::size_t i = std::size_t(
                std::lower_bound(_columns.begin(), _columns.end(), double(bb._min[0])) - _columns.begin());
            const std::size_t j =
                std::size_t(std::lower_bound(_rows.begin(), _rows.end(), double(bb._min[1])) - _rows.begin());
            // One cell each, and one tile per cell.
            if (i >= numColumns || j >= numRows || _columns[i + 1] != double(bb._max[0]) ||
                _rows[j + 1] != double(bb._max[1]))
                return false;
            const std::size_t cell = j * numColumns + i;
            if (_cells[cell] != 0) return false;
            _cells[cell] = static_cast<std::uint32_t>(c + 1);
            _zLo[cell] = double(bb._min[2]) - _pad;
            _zHi[cell] = double(bb._max[2]) + _pad;
        }
        return true;
    }
};

IntersectorGroup::IntersectorGroup() = default;

IntersectorGroup::~IntersectorGroup()
{
    if (_batch) LineSegmentIntersector::takeBatchHits(*_batch);
}

void IntersectorGroup::addIntersector(Intersector* intersector)
{
    if (!intersector) return;
    _intersectors.push_back(intersector);
    _indexed = false;
}

Intersector* IntersectorGroup::clone(IntersectionVisitor& iv)
{
    IntersectorGroup* group = new IntersectorGroup;
    group->_coordinateFrame = _coordinateFrame;
    // Only the members that entered the transform go on below it.
    auto add = [&](Intersector* intersector)
    {
        if (intersector->disabled()) return;
        if (Intersector* clone = intersector->clone(iv)) group->_intersectors.push_back(clone);
    };
    if (_levelStart.empty())
    {
        for (const auto& intersector : _intersectors)
            add(intersector.get());
        return group;
    }
    group->_intersectors.reserve(_active.size() - _levelStart.back());
    for (std::size_t i = _levelStart.back(); i < _active.size(); ++i)
    {
        const std::uint32_t m = _active[i];
        const Member& member = _members[m];
        if (!member._root)
        {
            add(_intersectors[m].get());
            continue;
        }
        // A segment of this group's own, cloned from the group's copy of it: standing in a level,
        // it is switched on and prepared.
        group->_intersectors.push_back(LineSegmentIntersector::cloneSegment(
            iv, member._world ? WORLD : MODEL, static_cast<LineSegmentIntersector*>(_intersectors[m].get()),
            this, nullptr, member._lo, member._hi, member._usable, 0.0, 1.0));
    }
    return group;
}

void IntersectorGroup::startTraversal()
{
    _levelStart.assign(1, 0);
    _levelOffers.assign(1, 0);
    _levelRanges.assign(1, nullptr);
    _active.clear();
    _levelNodes.clear();
    _numTables = 0;
    // Members may have changed since the last traversal: the index is drawn again when needed.
    _indexed = false;
    const std::uint32_t numMembers = static_cast<std::uint32_t>(_intersectors.size());
    _members.assign(numMembers, Member());
    if (!_batch) _batch.reset(new SegmentQuery::BatchHits);
    // Whatever a broken-off traversal left goes to its members first.
    LineSegmentIntersector::takeBatchHits(*_batch);
    _batch->start(numMembers);
    for (std::uint32_t m = 0; m < numMembers; ++m)
    {
        // The members lie wherever they were made (kept from an earlier batch, say): the next
        // ones are on their way while this one is looked at.
        if (m + MEMBERS_AHEAD < numMembers)
            prefetchObject(_intersectors[m + MEMBERS_AHEAD].get(), sizeof(LineSegmentIntersector));
        Intersector* intersector = _intersectors[m].get();
        Member& member = _members[m];
        // Only the class itself: a subclass may decide differently what it enters.
        if (typeid(*intersector) == typeid(LineSegmentIntersector))
        {
            LineSegmentIntersector* segment = static_cast<LineSegmentIntersector*>(intersector);
            segment->prepare();
            member._segment = true;
            member._usable = segment->_usable;
            member._world = segment->getCoordinateFrame() == WORLD;
            // A clone's hits go to the top of its chain, which may have some already.
            // One added twice is kept by the batch once.
            member._batched = !segment->_parent && segment->numHits() == 0 && !segment->_batch;
            if (member._batched)
            {
                _batch->_owners[m] = segment;
                segment->_batch = _batch.get();
                segment->_batchMember = m;
            }
            // A usable segment has finite ends.
            if (member._usable ||
                (SegmentMath::finite(segment->_start) && SegmentMath::finite(segment->_end)))
            {
                member._kind = 2;
                member._lo = segment->_start;
                member._hi = segment->_end;
                member._root = !segment->_parent;
            }
        }
        else
        {
            vrn::BoundingBoxd box;
            if (intersector->getQueryBound(box) && box.valid())
            {
                bool finite = true;
                for (int i = 0; i < 3; ++i)
                    finite = finite && std::isfinite(box._min[i]) && std::isfinite(box._max[i]);
                vrn::Vec3d start, end;
                if (!finite)
                    member._kind = 0;
                else if (intersector->getQuerySegment(start, end))
                {
                    member._kind = 2;
                    member._lo = start;
                    member._hi = end;
                }
                else
                {
                    member._kind = 1;
                    member._lo = box._min;
                    member._hi = box._max;
                }
            }
        }
        if (intersector->disabled()) continue;
        _active.push_back(m);
        member._depth = 0;
    }
}

void IntersectorGroup::buildIndex()
{
    _indexed = true;
    _cellStart.clear();
    _cellMembers.clear();
    _unbounded.clear();
    _grid._cells[0] = _grid._cells[1] = 0;
    const std::uint32_t numMembers = static_cast<std::uint32_t>(_members.size());
    for (Member& member : _members)
        member._stamp = 0;
    _stampValue = 0;

    vrn::BoundingBoxd region;
    for (std::uint32_t m = 0; m < numMembers; ++m)
    {
        const Member& member = _members[m];
        if (member._kind == 0)
        {
            _unbounded.push_back(m);
            continue;
        }
        region.expandBy(member._lo);
        region.expandBy(member._hi);
    }
    if (!region.valid()) return;

    _grid.cover(region, 64.0);
    auto rasterise = [&](std::uint32_t m, auto&& emit)
    {
        const Member& member = _members[m];
        _grid.rasterise(member._lo, member._hi, member._kind == 2, emit);
    };

    const std::uint32_t numCells = _grid.numCells();
    _cellStart.assign(numCells + 1, 0);
    for (std::uint32_t m = 0; m < numMembers; ++m)
        if (_members[m]._kind) rasterise(m, [&](std::uint32_t cell) { ++_cellStart[cell + 1]; });
    for (std::uint32_t c = 0; c < numCells; ++c)
        _cellStart[c + 1] += _cellStart[c];
    _cellMembers.resize(_cellStart[numCells]);
    std::vector<std::uint32_t> fill(_cellStart.begin(), _cellStart.end() - 1);
    for (std::uint32_t m = 0; m < numMembers; ++m)
        if (_members[m]._kind) rasterise(m, [&](std::uint32_t cell) { _cellMembers[fill[cell]++] = m; });
}

void IntersectorGroup::CellGrid::cover(const vrn::BoundingBoxd& region, double n)
{
    const vrn::Vec3d extent = region._max - region._min;
    int order[3] = {0, 1, 2};
    std::sort(order, order + 3, [&](int a, int b) { return extent[a] > extent[b]; });
    _axes[0] = order[0];
    _axes[1] = order[1];
    _cellSize = extent[order[0]] > 0.0 ? extent[order[0]] / n : 1.0;
    for (int k = 0; k < 2; ++k)
    {
        _origin[k] = region._min[_axes[k]];
        _cells[k] = static_cast<std::uint32_t>(std::min(n, std::floor(extent[_axes[k]] / _cellSize))) + 1;
    }
}

std::uint32_t IntersectorGroup::CellGrid::cellOf(int k, double v, bool upper) const
{
    // A hair wide on either side, so that rounding never moves a value out of its cell.
    const double f = (v - _origin[k]) / _cellSize + (upper ? 1e-6 : -1e-6);
    if (!(f > 0.0)) return 0;
    const double c = std::floor(f);
    return c >= double(_cells[k] - 1) ? _cells[k] - 1 : static_cast<std::uint32_t>(c);
}

template <class Emit>
void IntersectorGroup::CellGrid::rasterise(const vrn::Vec3d& lo, const vrn::Vec3d& hi, bool segment,
                                           Emit&& emit) const
{
    if (!segment)
    {
        std::uint32_t first[2], last[2];
        for (int k = 0; k < 2; ++k)
        {
            first[k] = cellOf(k, lo[_axes[k]], false);
            last[k] = cellOf(k, hi[_axes[k]], true);
        }
        for (std::uint32_t i = first[0]; i <= last[0]; ++i)
            for (std::uint32_t j = first[1]; j <= last[1]; ++j)
                emit(j * _cells[0] + i);
        return;
    }
    const double a0 = lo[_axes[0]], a1 = hi[_axes[0]];
    const double b0 = lo[_axes[1]], b1 = hi[_axes[1]];
    const std::uint32_t first = cellOf(0, std::min(a0, a1), false), last = cellOf(0, std::max(a0, a1), true);
    for (std::uint32_t i = first; i <= last; ++i)
    {
        double bLo = std::min(b0, b1), bHi = std::max(b0, b1);
        if (a1 != a0)
        {
            // The segment's extent in b over the column's interval in a.
            const double ca = _origin[0] + i * _cellSize, cb = ca + _cellSize;
            double t0 = (ca - a0) / (a1 - a0), t1 = (cb - a0) / (a1 - a0);
            if (t0 > t1) std::swap(t0, t1);
            t0 = std::max(0.0, t0 - 1e-9);
            t1 = std::min(1.0, t1 + 1e-9);
            const double p = b0 + (b1 - b0) * t0, q = b0 + (b1 - b0) * t1;
            bLo = std::min(p, q);
            bHi = std::max(p, q);
        }
        const std::uint32_t jLast = cellOf(1, bHi, true);
        for (std::uint32_t j = cellOf(1, bLo, false); j <= jLast; ++j)
            emit(j * _cells[0] + i);
    }
}

void IntersectorGroup::findCandidates(const vrn::BoundingBoxd& box)
{
    _candidates.clear();
    if (!_cellStart.empty())
    {
        bool outside = false;
        std::uint32_t lo[2], hi[2];
        for (int k = 0; k < 2; ++k)
        {
            const int axis = _grid._axes[k];
            const double cmin = _grid._origin[k], cmax = _grid._origin[k] + _grid._cells[k] * _grid._cellSize;
            if (box._max[axis] < cmin - _grid._cellSize || box._min[axis] > cmax + _grid._cellSize)
                outside = true;
            lo[k] = _grid.cellOf(k, box._min[axis], false);
            hi[k] = _grid.cellOf(k, box._max[axis], true);
        }
        if (!outside)
        {
            if (++_stampValue == 0)
            {
                for (Member& member : _members)
                    member._stamp = 0;
                _stampValue = 1;
            }
            for (std::uint32_t j = lo[1]; j <= hi[1]; ++j)
                for (std::uint32_t i = lo[0]; i <= hi[0]; ++i)
                {
                    const std::uint32_t cell = j * _grid._cells[0] + i;
                    for (std::uint32_t e = _cellStart[cell]; e < _cellStart[cell + 1]; ++e)
                    {
                        const std::uint32_t m = _cellMembers[e];
                        Member& member = _members[m];
                        if (member._stamp == _stampValue) continue;
                        member._stamp = _stampValue;
                        if (mayMeet(member, box)) _candidates.push_back(m);
                    }
                }
        }
    }
    _candidates.insert(_candidates.end(), _unbounded.begin(), _unbounded.end());
    // The members are asked in the order they were added.
    std::sort(_candidates.begin(), _candidates.end());
}

bool IntersectorGroup::enter(const vrn::Node& node)
{
    if (_levelStart.size() <= 1) startTraversal();
    const std::size_t from = _levelStart.back();
    const std::size_t to = _active.size();
    const std::uint32_t level = static_cast<std::uint32_t>(_levelStart.size());

    // Below a node the cull may not drop by its bound (absolute frames, paged levels not loaded
    // yet) the bound says nothing about where the geometry is: every usable segment goes on.
    const vrn::BoundingSphere& bs = node.getBound();
    const bool bounded = node.isCullingActive() && bs.valid();

    // The index pays off where one level offers many siblings (a flat group of tiles), not for a
    // single child; a lattice's table is taken from the first child on.
    const bool afterOffers = ++_levelOffers.back() > INDEX_AFTER_OFFERS;
    const ChildTable* table =
        to - from > INDEX_THRESHOLD && bounded ? childTable(level - 1, from, to, afterOffers) : nullptr;
    std::uint32_t child = 0;
    const float* ranges = nullptr;
    if (table && table->_tiled && findChild(*table, node, child))
    {
        // The tile's segments, in order, with their ratios over it.
        const std::uint32_t first = table->_start[child], last = table->_start[child + 1];
        bool inOrder = true;
        for (std::uint32_t e = first; e < last; ++e)
        {
            const std::uint32_t m = table->_entries[e];
            Member& member = _members[m];
            if (member._depth != level - 1)
            {
                inOrder = false;
                continue;
            }
            _active.push_back(m);
            member._depth = level;
        }
        if (inOrder && last > first) ranges = table->_ranges.data() + 2 * std::size_t(first);
    }
    else
    {
        const SegmentQuery::SphereBound bound(bs);
        auto offer = [&](std::uint32_t m)
        {
            Member& member = _members[m];
            const bool wanted = member._segment
                                    ? member._usable && (!bounded || bound.meets(member._lo, member._hi))
                                    : _intersectors[m]->enter(node);
            if (!wanted) return;
            _active.push_back(m);
            member._depth = level;
        };

        if (afterOffers && to - from > INDEX_THRESHOLD && bounded)
        {
            if (table && !table->_tiled && findChild(*table, node, child) && table->_listed[child])
            {
                for (std::uint32_t e = table->_start[child]; e < table->_start[child + 1]; ++e)
                {
                    const std::uint32_t m = table->_entries[e];
                    Member& member = _members[m];
                    if (member._depth != level - 1) continue;
                    if (!member._segment)
                    {
                        offer(m);
                        continue;
                    }
                    // Listed: its segment meets the child's bound.
                    _active.push_back(m);
                    member._depth = level;
                }
            }
            else
            {
                if (!_indexed) buildIndex();
                findCandidates(lookupBox(bs));
                for (std::uint32_t m : _candidates)
                    if (_members[m]._depth == level - 1) offer(m);
            }
        }
        else
        {
            for (std::size_t i = from; i < to; ++i)
                offer(_active[i]);
        }
    }

    if (_active.size() == to) return false; // nobody wants the subgraph: no leave() follows
    _levelStart.push_back(to);
    _levelOffers.push_back(0);
    _levelRanges.push_back(ranges);
    _levelNodes.push_back(&node);
    return true;
}

const IntersectorGroup::ChildTable* IntersectorGroup::childTable(std::uint32_t level, std::size_t from,
                                                                 std::size_t to, bool plain)
{
    ChildTable* table = nullptr;
    if (_numTables > 0 && _tables[_numTables - 1]._level == level)
        table = &_tables[_numTables - 1];
    else
    {
        // Level 0 holds the members before the first node: no group opened it.
        if (level == 0 || level > _levelNodes.size()) return nullptr;
        if (_numTables == _tables.size()) _tables.emplace_back();
        table = &_tables[_numTables++];
        table->_level = level;
        table->_cursor = 0;
        table->_group = nullptr;
        table->_tiled = false;
        table->_plainTried = false;
        const vrn::Group* group = _levelNodes[level - 1]->asGroup();
        // A table that says no, so that the level does not ask again.
        table->_candidate = group && group->getNumChildren() >= CHILD_TABLE_MIN_CHILDREN ? group : nullptr;
        // A lattice only where the group itself does nothing to its children's traversal and
        // every member is a segment the group runs.
        bool segments = table->_candidate && typeid(*group) == typeid(vrn::Group);
        for (std::size_t i = from; i < to && segments; ++i)
            segments = _members[_active[i]]._segment;
        if (segments)
            if (const TileLattice* lattice = tileLattice(*group))
            {
                table->_group = group;
                table->_tiled = true;
                buildTileTable(*table, *lattice, from, to);
            }
    }
    if (table->_group) return table;
    if (!plain || !table->_candidate || table->_plainTried) return nullptr;
    table->_plainTried = true;
    table->_group = table->_candidate;
    buildChildTable(*table, from, to);
    return table;
}

const IntersectorGroup::TileLattice* IntersectorGroup::tileLattice(const vrn::Group& group)
{
    // A child as a tile: a geode of one geometry with a finite box, as it is (a subclass may do
    // something else with the visitor).
    auto read = [](const vrn::Node* child, const vrn::Drawable*& drawable) -> const vrn::BoundingBox*
    {
        if (!child || typeid(*child) != typeid(vrn::Geode)) return nullptr;
        const vrn::Geode& geode = static_cast<const vrn::Geode&>(*child);
        if (geode.getNumDrawables() != 1) return nullptr;
        drawable = geode.getDrawable(0);
        if (!drawable || !drawable->asGeometry()) return nullptr;
        const vrn::BoundingBox& bb = drawable->getBoundingBox();
        if (!bb.valid()) return nullptr;
        for (int k = 0; k < 3; ++k)
            if (!std::isfinite(bb._min[k]) || !std::isfinite(bb._max[k])) return nullptr;
        return &bb;
    };
    auto sameBox = [](const vrn::BoundingBox& a, const vrn::BoundingBox& b)
    { return a._min == b._min && a._max == b._max; };
    auto sameBound = [](const vrn::BoundingSphere& a, const vrn::BoundingSphere& b)
    { return a.center() == b.center() && a.radius() == b.radius(); };

    // The lattice kept for this group holds while its children, their drawables, boxes and
    // bounds are what it was made from.
    const unsigned int numChildren = group.getNumChildren();
    std::size_t kept = _lattices.size();
    for (std::size_t k = 0; k < _lattices.size(); ++k)
        if (_lattices[k]->_group == &group) kept = k;
    if (kept < _lattices.size() && _lattices[kept]->_nodes.size() == numChildren)
    {
        const TileLattice& lattice = *_lattices[kept];
        bool same = true;
        // Checked on every traversal, for every child: a box equal to the one kept is valid and
        // finite already, and anything else is judged anew below.
        for (unsigned int c = 0; c < numChildren && same; ++c)
        {
            const vrn::Node* child = group.getChild(c);
            same = child && child == lattice._nodes[c] && typeid(*child) == typeid(vrn::Geode);
            if (!same) break;
            const vrn::Geode& geode = static_cast<const vrn::Geode&>(*child);
            const vrn::Drawable* drawable = geode.getNumDrawables() == 1 ? geode.getDrawable(0) : nullptr;
            same = drawable && drawable == lattice._drawables[c] && drawable->asGeometry() &&
                   sameBox(drawable->getBoundingBox(), lattice._boxes[c]) &&
                   sameBound(child->getBound(), lattice._bounds[c]) &&
                   std::uint8_t(child->isCullingActive() ? 1 : 0) == lattice._culled[c];
        }
        if (same) return lattice._recognised ? &lattice : nullptr;
    }

    std::unique_ptr<TileLattice> made(new TileLattice);
    TileLattice& lattice = *made;
    lattice._group = &group;
    lattice._nodes.reserve(numChildren);
    lattice._drawables.reserve(numChildren);
    lattice._boxes.reserve(numChildren);
    lattice._bounds.reserve(numChildren);
    lattice._culled.reserve(numChildren);
    for (unsigned int c = 0; c < numChildren; ++c)
    {
        const vrn::Node* child = group.getChild(c);
        const vrn::Drawable* drawable = nullptr;
        const vrn::BoundingBox* bb = read(child, drawable);
        if (!bb) return nullptr;
        lattice._nodes.push_back(child);
        lattice._drawables.push_back(drawable);
        lattice._boxes.push_back(*bb);
        lattice._bounds.push_back(child->getBound());
        lattice._culled.push_back(child->isCullingActive() ? 1 : 0);
    }
    lattice._recognised = lattice.layOut();
    // A few groups' lattices are kept, the oldest making way.
    constexpr std::size_t KEPT = 4;
    if (kept < _lattices.size())
        _lattices.erase(_lattices.begin() + std::ptrdiff_t(kept));
    else if (_lattices.size() >= KEPT)
        _lattices.erase(_lattices.begin());
    _lattices.push_back(std::move(made));
    return lattice._recognised ? &lattice : nullptr;
}

void IntersectorGroup::buildTileTable(ChildTable& table, const TileLattice& lattice, std::size_t from,
                                      std::size_t to)
{
    const std::uint32_t numChildren = static_cast<std::uint32_t>(lattice._nodes.size());
    table._listed.assign(numChildren, 1);
    table._start.assign(numChildren + 1, 0);
    table._entries.clear();
    table._ranges.clear();

    const std::vector<double>& X = lattice._columns;
    const std::vector<double>& Y = lattice._rows;
    const std::ptrdiff_t numColumns = std::ptrdiff_t(X.size()) - 1, numRows = std::ptrdiff_t(Y.size()) - 1;
    const double pad = lattice._pad;
    constexpr double E = SegmentMath::EPSILON;
    std::size_t numPairs = 0;
    for (std::size_t a = from; a < to; ++a)
    {
        const std::uint32_t m = _active[a];
        const Member& member = _members[m];
        if (member._kind != 2 || !member._usable) continue;
        const vrn::Vec3d& s = member._lo;
        const vrn::Vec3d d = member._hi - member._lo;
        const SegmentAxis ax(s.x(), d.x()), ay(s.y(), d.y()), az(s.z(), d.z());
        // The columns the segment's x range reaches, each with the ratios over it; in each, the
        // rows its y range over those ratios reaches (rounding allowed for), walked on from the
        // last column's; in each tile there, the ratios over all three of its ranges, kept when
        // they are not empty.
        const double xLo = std::min(s.x(), member._hi.x()) - pad, xHi = std::max(s.x(), member._hi.x()) + pad;
        const std::ptrdiff_t c0 =
            std::max<std::ptrdiff_t>(std::ptrdiff_t(firstLine(X, lattice._columnScale, xLo, false)) - 1, 0);
        const std::ptrdiff_t c1 = std::min<std::ptrdiff_t>(
            std::ptrdiff_t(firstLine(X, lattice._columnScale, xHi, true)) - 1, numColumns - 1);
        const double yMargin = 4.0 * E * (std::fabs(s.y()) + std::fabs(d.y())) + pad;
        std::ptrdiff_t first = -1, last = -1;
        for (std::ptrdiff_t c = c0; c <= c1; ++c)
        {
            double tx0, tx1;
            ax.range(X[c] - pad, X[c + 1] + pad, tx0, tx1);
            if (tx0 > tx1) continue;
            const double ya = s.y() + d.y() * tx0, yb = s.y() + d.y() * tx1;
            const double yLo = std::min(ya, yb) - yMargin, yHi = std::max(ya, yb) + yMargin;
            if (first < 0)
            {
                first = std::max<std::ptrdiff_t>(
                    std::ptrdiff_t(firstLine(Y, lattice._rowScale, yLo, false)) - 1, 0);
                last = first;
            }
            // The first row with Y[r + 1] >= yLo and the last with Y[r] <= yHi.
            while (first > 0 && Y[first] >= yLo)
                --first;
            while (first < numRows && Y[first + 1] < yLo)
                ++first;
            while (last + 1 < numRows && Y[last + 1] <= yHi)
                ++last;
            while (last > 0 && Y[last] > yHi)
                --last;
            const std::ptrdiff_t end = std::min(last + 1, numRows);
            if (first >= end) continue;
            if (_tilePairs.size() < numPairs + std::size_t(end - first))
                _tilePairs.resize(
                    std::max(2 * _tilePairs.size(), numPairs + std::size_t(end - first) + 1024));
            for (std::ptrdiff_t r = first; r < end; ++r)
            {
                const std::size_t cell = std::size_t(r * numColumns + c);
                double yLow, yHigh, zLow, zHigh, t0, t1;
                ay.reach(Y[r] - pad, Y[r + 1] + pad, yLow, yHigh);
                az.reach(lattice._zLo[cell], lattice._zHi[cell], zLow, zHigh);
                SegmentAxis::widen(std::max(yLow, zLow), std::min(yHigh, zHigh), t0, t1);
                t0 = std::max(t0, tx0);
                t1 = std::min(t1, tx1);
                // Written in any case, counted only when kept: whether a tile is met is anybody's guess.
                const std::uint32_t tile = lattice._cells[cell];
                TilePair& pair = _tilePairs[numPairs];
                pair._tile = tile - 1;
                pair._member = m;
                pair._t0 = t0;
                pair._t1 = t1;
                numPairs += t0 <= t1 && tile != 0 ? 1 : 0;
            }
        }
    }
    // By tile, the members of each in order.
    for (std::size_t k = 0; k < numPairs; ++k)
        ++table._start[_tilePairs[k]._tile + 1];
    for (std::uint32_t c = 0; c < numChildren; ++c)
        table._start[c + 1] += table._start[c];
    table._entries.resize(numPairs);
    table._ranges.resize(2 * numPairs);
    _childStamp.assign(table._start.begin(), table._start.end() - 1);
    for (std::size_t k = 0; k < numPairs; ++k)
    {
        const TilePair& pair = _tilePairs[k];
        const std::uint32_t at = _childStamp[pair._tile]++;
        table._entries[at] = pair._member;
        table._ranges[2 * std::size_t(at)] = roundRatio(pair._t0, true);
        table._ranges[2 * std::size_t(at) + 1] = roundRatio(pair._t1, false);
    }
}

bool IntersectorGroup::findChild(const ChildTable& table, const vrn::Node& node, std::uint32_t& child)
{
    const unsigned int numChildren = table._group->getNumChildren();
    // Children are offered in order, some passed over (switched off, masked): look ahead first.
    ChildTable& t = const_cast<ChildTable&>(table);
    for (unsigned int pass = 0; pass < 2; ++pass)
        for (unsigned int i = pass == 0 ? t._cursor : 0; i < (pass == 0 ? numChildren : t._cursor); ++i)
            if (table._group->getChild(i) == &node)
            {
                t._cursor = i + 1;
                child = i;
                return true;
            }
    return false;
}

void IntersectorGroup::buildChildTable(ChildTable& table, std::size_t from, std::size_t to)
{
    const vrn::Group& group = *table._group;
    const std::uint32_t numChildren = group.getNumChildren();
    table._listed.assign(numChildren, 0);
    table._start.assign(numChildren + 1, 0);
    table._entries.clear();

    // The children's bounds: the sphere the segments are judged by, the box they are looked up by.
    _childSpheres.clear();
    _childBoxes.assign(numChildren, vrn::BoundingBoxd());
    vrn::BoundingBoxd region;
    double sizes = 0.0;
    std::uint32_t numListed = 0;
    for (std::uint32_t c = 0; c < numChildren; ++c)
    {
        const vrn::Node* child = group.getChild(c);
        const vrn::BoundingSphere& bs = child->getBound();
        _childSpheres.emplace_back(bs);
        if (!child->isCullingActive() || !bs.valid()) continue;
        table._listed[c] = 1;
        _childBoxes[c] = lookupBox(bs);
        region.expandBy(_childBoxes[c]);
        sizes += 2.0 * double(bs.radius());
        ++numListed;
    }
    if (numListed == 0) return;

    // Cells about the size of a child, each listing the children whose box covers it.
    CellGrid grid;
    const vrn::Vec3d extent = region._max - region._min;
    const double longest = std::max(extent.x(), std::max(extent.y(), extent.z()));
    const double meanSize = sizes / numListed;
    grid.cover(region,
               meanSize > 0.0 ? std::min(1024.0, std::max(1.0, std::round(longest / meanSize))) : 1.0);
    const std::uint32_t numCells = grid.numCells();
    _childCellStart.assign(numCells + 1, 0);
    for (std::uint32_t pass = 0; pass < 2; ++pass)
    {
        for (std::uint32_t c = 0; c < numChildren; ++c)
        {
            if (!table._listed[c]) continue;
            grid.rasterise(_childBoxes[c]._min, _childBoxes[c]._max, false,
                           [&](std::uint32_t cell)
                           {
                               if (pass == 0)
                                   ++_childCellStart[cell + 1];
                               else
                                   _childCellEntries[_childStamp[cell]++] = c;
                           });
        }
        if (pass == 0)
        {
            for (std::uint32_t cell = 0; cell < numCells; ++cell)
                _childCellStart[cell + 1] += _childCellStart[cell];
            _childCellEntries.resize(_childCellStart[numCells]);
            _childStamp.assign(_childCellStart.begin(), _childCellStart.end() - 1);
        }
    }

    // Each member walks the cells its query touches and is listed with every child it may
    // concern, members in order: (child, member) pairs, sorted by child afterwards.
    _pairs.clear();
    _childStamp.assign(numChildren, ~0u);
    for (std::size_t i = from; i < to; ++i)
    {
        const std::uint32_t m = _active[i];
        const Member& member = _members[m];
        const std::uint32_t stamp = static_cast<std::uint32_t>(i);
        const SegmentQuery::SphereBound::Segment segment(member._lo, member._hi);
        auto consider = [&](std::uint32_t c)
        {
            if (_childStamp[c] == stamp) return;
            _childStamp[c] = stamp;
            const bool listed =
                member._segment ? member._usable && _childSpheres[c].meets(member._lo, member._hi, segment)
                                : mayMeet(member, _childBoxes[c]);
            if (listed) _pairs.push_back(std::uint64_t(c) << 32 | m);
        };
        if (member._kind == 0)
        {
            // A query without bound may want any child; a segment without one meets nothing.
            if (member._segment) continue;
            for (std::uint32_t c = 0; c < numChildren; ++c)
                if (table._listed[c]) _pairs.push_back(std::uint64_t(c) << 32 | m);
            continue;
        }
        grid.rasterise(member._lo, member._hi, member._kind == 2,
                       [&](std::uint32_t cell)
                       {
                           for (std::uint32_t e = _childCellStart[cell]; e < _childCellStart[cell + 1]; ++e)
                               consider(_childCellEntries[e]);
                       });
    }
    for (std::uint64_t pair : _pairs)
        ++table._start[(pair >> 32) + 1];
    for (std::uint32_t c = 0; c < numChildren; ++c)
        table._start[c + 1] += table._start[c];
    table._entries.resize(_pairs.size());
    _childStamp.assign(table._start.begin(), table._start.end() - 1);
    for (std::uint64_t pair : _pairs)
        table._entries[_childStamp[pair >> 32]++] = static_cast<std::uint32_t>(pair);
}

void IntersectorGroup::leave()
{
    if (_levelStart.size() <= 1) return;
    const std::size_t from = _levelStart.back();
    const std::uint32_t level = static_cast<std::uint32_t>(_levelStart.size() - 1);
    for (std::size_t i = from; i < _active.size(); ++i)
    {
        const std::uint32_t m = _active[i];
        // A segment's leave() does nothing.
        if (!_members[m]._segment) _intersectors[m]->leave();
        _members[m]._depth = level - 1;
    }
    _active.resize(from);
    _levelStart.pop_back();
    _levelOffers.pop_back();
    _levelRanges.pop_back();
    _levelNodes.pop_back();
    if (_numTables > 0 && _tables[_numTables - 1]._level >= level) --_numTables;
    // The traversal is over: the members get their hits.
    if (_levelStart.size() == 1 && _batch) LineSegmentIntersector::takeBatchHits(*_batch);
}

void IntersectorGroup::intersect(IntersectionVisitor& iv, vrn::Drawable* drawable)
{
    if (_levelStart.empty())
    {
        for (const auto& intersector : _intersectors)
            if (!intersector->disabled()) intersector->intersect(iv, drawable);
        return;
    }
    // The drawable is set up once for all the segments that reach it, and each segment is tested
    // from the group's copy of it: only a segment that meets something touches its intersector.
    SegmentQuery::DrawableSetup setup;
    SegmentQuery::ClippedSegment clipped;
    enum
    {
        NOT_YET,
        READY,
        NOTHING_TO_MEET
    } state = NOT_YET;
    // The members' lines are asked for a few places ahead, and for vertical segments (height
    // queries), which spend their time waiting for the cell they drop through, the cell too.
    constexpr std::size_t AHEAD = 8;
    const std::size_t end = _active.size();
    const std::size_t begin = _levelStart.back();
    // A tile entered through its lattice: each segment's ratios over it are known.
    const float* ranges = _levelRanges.back();
    for (std::size_t k = begin; k < std::min(end, begin + 2 * AHEAD); ++k)
        prefetch(&_members[_active[k]]);
    for (std::size_t i = begin; i < end; ++i)
    {
        const std::uint32_t m = _active[i];
        if (!_members[m]._segment)
        {
            _intersectors[m]->intersect(iv, drawable);
            continue;
        }
        if (state == NOT_YET)
        {
            state = LineSegmentIntersector::setUpDrawable(iv, drawable, setup) ? READY : NOTHING_TO_MEET;
            if (state == READY && setup._bvh)
                for (std::size_t k = i + 1; k < std::min(end, i + AHEAD); ++k)
                    prefetchVertical(*setup._bvh, _members[_active[k]]);
        }
        if (state != READY) continue;
        if (i + 2 * AHEAD < end) prefetch(&_members[_active[i + 2 * AHEAD]]);
        if (setup._bvh && i + AHEAD < end) prefetchVertical(*setup._bvh, _members[_active[i + AHEAD]]);
        const Member& member = _members[m];
        double range[2];
        if (ranges)
        {
            range[0] = ranges[2 * (i - begin)];
            range[1] = ranges[2 * (i - begin) + 1];
        }
        // A height query on a grid is settled on the spot.
        if (!ranges && member._batched &&
            LineSegmentIntersector::dropThroughGrid(iv, setup, member._lo, member._hi, *_batch, m))
            continue;
        if (!LineSegmentIntersector::findHits(member._lo, member._hi, setup, clipped,
                                              ranges ? range : nullptr))
            continue;
        if (member._batched)
            LineSegmentIntersector::recordHits(iv, setup, clipped, *_batch, m);
        else
            static_cast<LineSegmentIntersector*>(_intersectors[m].get())->recordHits(iv, setup, clipped);
    }
}

void IntersectorGroup::reportMissingData(IntersectionVisitor& iv, const vrn::Node& node,
                                         const std::string& reason)
{
    if (_levelStart.empty())
    {
        for (const auto& intersector : _intersectors)
            if (!intersector->disabled()) intersector->reportMissingData(iv, node, reason);
        return;
    }
    for (std::size_t i = _levelStart.back(); i < _active.size(); ++i)
        _intersectors[_active[i]]->reportMissingData(iv, node, reason);
}

void IntersectorGroup::reset()
{
    Intersector::reset();
    // What a broken-off traversal left in the batch goes, and is then forgotten, with the rest.
    if (_batch) LineSegmentIntersector::takeBatchHits(*_batch);
    for (std::size_t m = 0; m < _intersectors.size(); ++m)
    {
        if (m + MEMBERS_AHEAD < _intersectors.size())
            prefetchObject(_intersectors[m + MEMBERS_AHEAD].get(), sizeof(LineSegmentIntersector));
        _intersectors[m]->reset();
    }
    if (_batch) _batch->release();
    _levelStart.clear();
    _levelOffers.clear();
    _levelRanges.clear();
    _active.clear();
    _indexed = false;
}

bool IntersectorGroup::containsIntersections()
{
    for (const auto& intersector : _intersectors)
        if (intersector->containsIntersections()) return true;
    return false;
}

} // namespace vrnUtil
