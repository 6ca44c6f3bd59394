#include <vrnUtil/IntersectorGroup.h>

#include "Implementation/SegmentMath.h"

#include <vrn/Node.h>

#include <algorithm>
#include <cmath>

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
    if (!query._segment)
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

void IntersectorGroup::buildIndex()
{
    _indexed = true;
    _cellStart.clear();
    _cellMembers.clear();
    _unbounded.clear();
    _cells[0] = _cells[1] = 0;
    const std::uint32_t numMembers = static_cast<std::uint32_t>(_intersectors.size());
    _stamp.assign(numMembers, 0);
    _stampValue = 0;

    _queries.assign(numMembers, Query());
    std::vector<vrn::BoundingBoxd> boxes(numMembers);
    std::vector<vrn::Vec3d> starts(numMembers), ends(numMembers);
    std::vector<std::uint8_t> kind(numMembers, 0); // 0 unbounded, 1 box, 2 segment
    vrn::BoundingBoxd region;
    for (std::uint32_t m = 0; m < numMembers; ++m)
    {
        vrn::BoundingBoxd& box = boxes[m];
        if (!_intersectors[m]->getQueryBound(box) || !box.valid())
        {
            _unbounded.push_back(m);
            continue;
        }
        bool finite = true;
        for (int i = 0; i < 3; ++i)
            finite = finite && std::isfinite(box._min[i]) && std::isfinite(box._max[i]);
        if (!finite)
        {
            _unbounded.push_back(m);
            continue;
        }
        kind[m] = _intersectors[m]->getQuerySegment(starts[m], ends[m]) ? 2 : 1;
        region.expandBy(box);
        Query& query = _queries[m];
        query._segment = kind[m] == 2;
        query._lo = query._segment ? starts[m] : box._min;
        query._hi = query._segment ? ends[m] : box._max;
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
        if (kind[m] == 1)
        {
            std::uint32_t lo[2], hi[2];
            for (int k = 0; k < 2; ++k)
            {
                lo[k] = cellOf(k, boxes[m]._min[_axes[k]], false);
                hi[k] = cellOf(k, boxes[m]._max[_axes[k]], true);
            }
            for (std::uint32_t i = lo[0]; i <= hi[0]; ++i)
                for (std::uint32_t j = lo[1]; j <= hi[1]; ++j)
                    emit(j * _cells[0] + i);
            return;
        }
        const double a0 = starts[m][_axes[0]], a1 = ends[m][_axes[0]];
        const double b0 = starts[m][_axes[1]], b1 = ends[m][_axes[1]];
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
        if (kind[m]) rasterise(m, [&](std::uint32_t cell) { ++_cellStart[cell + 1]; });
    for (std::uint32_t c = 0; c < numCells; ++c)
        _cellStart[c + 1] += _cellStart[c];
    _cellMembers.resize(_cellStart[numCells]);
    std::vector<std::uint32_t> fill(_cellStart.begin(), _cellStart.end() - 1);
    for (std::uint32_t m = 0; m < numMembers; ++m)
        if (kind[m]) rasterise(m, [&](std::uint32_t cell) { _cellMembers[fill[cell]++] = m; });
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
                std::fill(_stamp.begin(), _stamp.end(), 0u);
                _stampValue = 1;
            }
            for (std::uint32_t j = lo[1]; j <= hi[1]; ++j)
                for (std::uint32_t i = lo[0]; i <= hi[0]; ++i)
                {
                    const std::uint32_t cell = j * _cells[0] + i;
                    for (std::uint32_t e = _cellStart[cell]; e < _cellStart[cell + 1]; ++e)
                    {
                        const std::uint32_t m = _cellMembers[e];
                        if (_stamp[m] == _stampValue) continue;
                        _stamp[m] = _stampValue;
                        if (mayMeet(_queries[m], box)) _candidates.push_back(m);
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
    if (_levelStart.size() <= 1)
    {
        // The top of a traversal: every member that is not switched off stands at level 0.
        _levelStart.assign(1, 0);
        _levelOffers.assign(1, 0);
        _active.clear();
        _depth.assign(_intersectors.size(), ~0u);
        for (std::uint32_t m = 0; m < _intersectors.size(); ++m)
        {
            if (_intersectors[m]->disabled()) continue;
            _active.push_back(m);
            _depth[m] = 0;
        }
    }
    const std::size_t from = _levelStart.back();
    const std::size_t to = _active.size();
    const std::uint32_t level = static_cast<std::uint32_t>(_levelStart.size());

    auto offer = [&](std::uint32_t m)
    {
        if (!_intersectors[m]->enter(node)) return;
        _active.push_back(m);
        _depth[m] = level;
    };

    // The index pays off where one level offers many siblings (a flat group of tiles), not for a
    // single child.
    const vrn::BoundingSphere& bs = node.getBound();
    if (++_levelOffers.back() > INDEX_AFTER_OFFERS && to - from > INDEX_THRESHOLD && node.isCullingActive() &&
        bs.valid())
    {
        if (!_indexed) buildIndex();
        const vrn::Vec3d c(bs.center());
        // Generous: the members settle the exact test themselves.
        const double r = double(bs.radius()) * (1.0 + 1e-6) +
                         1e-6 * (std::fabs(c.x()) + std::fabs(c.y()) + std::fabs(c.z())) + 1e-9;
        findCandidates(vrn::BoundingBoxd(c - vrn::Vec3d(r, r, r), c + vrn::Vec3d(r, r, r)));
        for (std::uint32_t m : _candidates)
            if (_depth[m] == level - 1) offer(m);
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
        _intersectors[m]->leave();
        _depth[m] = level - 1;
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
    for (std::size_t i = _levelStart.back(); i < _active.size(); ++i)
        _intersectors[_active[i]]->intersect(iv, drawable);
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
