#include <vrnUtil/IntersectorGroup.h>

#include "Implementation/SegmentMath.h"
#include "Implementation/SegmentQuery.h"

#include <vrnUtil/LineSegmentIntersector.h>

#include <vrn/Node.h>

#include <algorithm>
#include <cmath>
#include <typeinfo>

namespace vrnUtil
{

namespace
{

// Below this many members still going, asking each is cheaper than looking them up.
constexpr std::size_t INDEX_THRESHOLD = 64;
constexpr std::uint32_t INDEX_AFTER_OFFERS = 2;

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

} // namespace

IntersectorGroup::IntersectorGroup() = default;

IntersectorGroup::~IntersectorGroup() = default;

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
        for (const auto& intersector : _intersectors)
            add(intersector.get());
    else
        for (std::size_t i = _levelStart.back(); i < _active.size(); ++i)
            add(_intersectors[_active[i]].get());
    return group;
}

void IntersectorGroup::startTraversal()
{
    _levelStart.assign(1, 0);
    _levelOffers.assign(1, 0);
    _active.clear();
    // Members may have changed since the last traversal: the index is drawn again when needed.
    _indexed = false;
    const std::uint32_t numMembers = static_cast<std::uint32_t>(_intersectors.size());
    _members.assign(numMembers, Member());
    for (std::uint32_t m = 0; m < numMembers; ++m)
    {
        Intersector* intersector = _intersectors[m].get();
        Member& member = _members[m];
        // Only the class itself: a subclass may decide differently what it enters.
        if (typeid(*intersector) == typeid(LineSegmentIntersector))
        {
            LineSegmentIntersector* segment = static_cast<LineSegmentIntersector*>(intersector);
            segment->prepare();
            member._segment = true;
            member._usable = segment->_usable;
            if (SegmentMath::finite(segment->_start) && SegmentMath::finite(segment->_end))
            {
                member._kind = 2;
                member._lo = segment->_start;
                member._hi = segment->_end;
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
    _cells[0] = _cells[1] = 0;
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

    const vrn::Vec3d extent = region._max - region._min;
    int order[3] = {0, 1, 2};
    std::sort(order, order + 3, [&](int a, int b) { return extent[a] > extent[b]; });
    _axes[0] = order[0];
    _axes[1] = order[1];
    constexpr double CELLS = 64.0;
    _cellSize = extent[order[0]] > 0.0 ? extent[order[0]] / CELLS : 1.0;
    for (int k = 0; k < 2; ++k)
    {
        _origin[k] = region._min[_axes[k]];
        _cells[k] = static_cast<std::uint32_t>(std::min(CELLS, std::floor(extent[_axes[k]] / _cellSize))) + 1;
    }

    // Every cell a member's query may touch, found conservatively: column by column along the
    // first axis, the rows its segment spans within the column.
    auto rasterise = [&](std::uint32_t m, auto&& emit)
    {
        const Member& member = _members[m];
        if (member._kind == 1)
        {
            std::uint32_t lo[2], hi[2];
            for (int k = 0; k < 2; ++k)
            {
                lo[k] = cellOf(k, member._lo[_axes[k]], false);
                hi[k] = cellOf(k, member._hi[_axes[k]], true);
            }
            for (std::uint32_t i = lo[0]; i <= hi[0]; ++i)
                for (std::uint32_t j = lo[1]; j <= hi[1]; ++j)
                    emit(j * _cells[0] + i);
            return;
        }
        const double a0 = member._lo[_axes[0]], a1 = member._hi[_axes[0]];
        const double b0 = member._lo[_axes[1]], b1 = member._hi[_axes[1]];
        const std::uint32_t first = cellOf(0, std::min(a0, a1), false),
                            last = cellOf(0, std::max(a0, a1), true);
        for (std::uint32_t i = first; i <= last; ++i)
        {
            double lo = std::min(b0, b1), hi = std::max(b0, b1);
            if (a1 != a0)
            {
                // The segment's extent in b over the column's interval in a.
                const double ca = _origin[0] + i * _cellSize, cb = ca + _cellSize;
                double t0 = (ca - a0) / (a1 - a0), t1 = (cb - a0) / (a1 - a0);
                if (t0 > t1) std::swap(t0, t1);
                t0 = std::max(0.0, t0 - 1e-9);
                t1 = std::min(1.0, t1 + 1e-9);
                const double p = b0 + (b1 - b0) * t0, q = b0 + (b1 - b0) * t1;
                lo = std::min(p, q);
                hi = std::max(p, q);
            }
            for (std::uint32_t j = cellOf(1, lo, false); j <= cellOf(1, hi, true); ++j)
                emit(j * _cells[0] + i);
        }
    };

    const std::uint32_t numCells = _cells[0] * _cells[1];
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

std::uint32_t IntersectorGroup::cellOf(int k, double v, bool upper) const
{
    // A hair wide on either side, so that rounding never moves a value out of its cell.
    const double f = (v - _origin[k]) / _cellSize + (upper ? 1e-6 : -1e-6);
    if (!(f > 0.0)) return 0;
    const double c = std::floor(f);
    return c >= double(_cells[k] - 1) ? _cells[k] - 1 : static_cast<std::uint32_t>(c);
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
            const double cmin = _origin[k], cmax = _origin[k] + _cells[k] * _cellSize;
            if (box._max[_axes[k]] < cmin - _cellSize || box._min[_axes[k]] > cmax + _cellSize)
                outside = true;
            lo[k] = cellOf(k, box._min[_axes[k]], false);
            hi[k] = cellOf(k, box._max[_axes[k]], true);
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
                    const std::uint32_t cell = j * _cells[0] + i;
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

    // The index pays off where one level offers many siblings (a flat group of tiles), not for a
    // single child.
    if (++_levelOffers.back() > INDEX_AFTER_OFFERS && to - from > INDEX_THRESHOLD && bounded)
    {
        if (!_indexed) buildIndex();
        const vrn::Vec3d c(bs.center());
        // Generous: the members settle the exact test themselves.
        const double r = double(bs.radius()) * (1.0 + 1e-6) +
                         1e-6 * (std::fabs(c.x()) + std::fabs(c.y()) + std::fabs(c.z())) + 1e-9;
        findCandidates(vrn::BoundingBoxd(c - vrn::Vec3d(r, r, r), c + vrn::Vec3d(r, r, r)));
        for (std::uint32_t m : _candidates)
            if (_members[m]._depth == level - 1) offer(m);
    }
    else
    {
        for (std::size_t i = from; i < to; ++i)
            offer(_active[i]);
    }

    if (_active.size() == to) return false; // nobody wants the subgraph: no leave() follows
    _levelStart.push_back(to);
    _levelOffers.push_back(0);
    return true;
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
    for (std::size_t i = _levelStart.back(); i < _active.size(); ++i)
    {
        const std::uint32_t m = _active[i];
        if (!_members[m]._segment)
        {
            _intersectors[m]->intersect(iv, drawable);
            continue;
        }
        if (state == NOT_YET)
            state = LineSegmentIntersector::setUpDrawable(iv, drawable, setup) ? READY : NOTHING_TO_MEET;
        if (state == READY &&
            LineSegmentIntersector::findHits(_members[m]._lo, _members[m]._hi, setup, clipped))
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
    for (const auto& intersector : _intersectors)
        intersector->reset();
    _levelStart.clear();
    _levelOffers.clear();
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
