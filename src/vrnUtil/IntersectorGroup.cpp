#include <vrnUtil/IntersectorGroup.h>

#include <vrn/Node.h>

#include <algorithm>
#include <cmath>

namespace vrnUtil
{

namespace
{

// Below this many members still going, asking each is cheaper than looking them up.
constexpr std::size_t INDEX_THRESHOLD = 64;
constexpr std::uint32_t INDEX_LEAF_SIZE = 8;
constexpr std::uint32_t INDEX_AFTER_OFFERS = 2;

bool overlaps(const vrn::BoundingBoxd& a, const vrn::BoundingBoxd& b)
{
    for (int i = 0; i < 3; ++i)
        if (a._max[i] < b._min[i] || b._max[i] < a._min[i]) return false;
    return true;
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
    _index.clear();
    _indexOrder.clear();
    _unbounded.clear();
    std::vector<vrn::BoundingBoxd> boxes(_intersectors.size());
    _hasSegment.assign(_intersectors.size(), 0);
    _segmentStart.assign(_intersectors.size(), vrn::Vec3d());
    _segmentInverse.assign(_intersectors.size(), vrn::Vec3d());
    for (std::uint32_t m = 0; m < _intersectors.size(); ++m)
    {
        vrn::Vec3d end;
        if (_intersectors[m]->getQuerySegment(_segmentStart[m], end))
        {
            const vrn::Vec3d d = end - _segmentStart[m];
            bool finite = true;
            for (int i = 0; i < 3; ++i)
            {
                finite = finite && std::isfinite(d[i]) && std::isfinite(_segmentStart[m][i]);
                _segmentInverse[m][i] = d[i] != 0.0 ? 1.0 / d[i] : 0.0;
            }
            _hasSegment[m] = finite;
        }
        if (_intersectors[m]->getQueryBound(boxes[m]) && boxes[m].valid())
            _indexOrder.push_back(m);
        else
            _unbounded.push_back(m);
    }
    if (_indexOrder.empty()) return;

    struct Task
    {
        std::uint32_t node, first, count;
    };
    std::vector<Task> tasks;
    _index.push_back(IndexNode{});
    tasks.push_back(Task{0, 0, static_cast<std::uint32_t>(_indexOrder.size())});
    while (!tasks.empty())
    {
        const Task task = tasks.back();
        tasks.pop_back();
        vrn::BoundingBoxd box;
        for (std::uint32_t i = task.first; i < task.first + task.count; ++i)
            box.expandBy(boxes[_indexOrder[i]]);
        _index[task.node]._box = box;
        _index[task.node]._first = task.first;
        _index[task.node]._count = task.count;
        if (task.count <= INDEX_LEAF_SIZE) continue;

        const vrn::Vec3d extent = box._max - box._min;
        int axis = 0;
        if (extent[1] > extent[axis]) axis = 1;
        if (extent[2] > extent[axis]) axis = 2;
        auto begin = _indexOrder.begin() + task.first;
        auto middle = begin + task.count / 2;
        std::nth_element(begin, middle, begin + task.count,
                         [&](std::uint32_t a, std::uint32_t b)
                         { return boxes[a].center()[axis] < boxes[b].center()[axis]; });
        const std::uint32_t left = static_cast<std::uint32_t>(_index.size());
        _index.push_back(IndexNode{});
        _index.push_back(IndexNode{});
        _index[task.node]._first = left;
        _index[task.node]._count = 0;
        tasks.push_back(Task{left, task.first, task.count / 2});
        tasks.push_back(Task{left + 1, task.first + task.count / 2, task.count - task.count / 2});
    }
}

void IntersectorGroup::findCandidates(const vrn::BoundingBoxd& box)
{
    _candidates.clear();
    if (!_index.empty() && overlaps(_index[0]._box, box))
    {
        std::uint32_t stack[128];
        int top = 0;
        stack[top++] = 0;
        while (top > 0)
        {
            const IndexNode& n = _index[stack[--top]];
            if (n._count > 0)
            {
                for (std::uint32_t i = n._first; i < n._first + n._count; ++i)
                {
                    // A long diagonal segment's box covers much it never passes: a slab test on
                    // the segment itself, loose by a ten-thousandth of the ratio range (the
                    // member's own test is the exact one), says more.
                    const std::uint32_t m = _indexOrder[i];
                    if (_hasSegment[m])
                    {
                        const vrn::Vec3d& o = _segmentStart[m];
                        const vrn::Vec3d& inv = _segmentInverse[m];
                        double t0 = -1e-4, t1 = 1.0 + 1e-4;
                        for (int k = 0; k < 3 && t0 <= t1; ++k)
                        {
                            if (inv[k] == 0.0)
                            {
                                if (o[k] < box._min[k] || o[k] > box._max[k]) t1 = -1.0;
                                continue;
                            }
                            double a = (box._min[k] - o[k]) * inv[k];
                            double b = (box._max[k] - o[k]) * inv[k];
                            if (a > b) std::swap(a, b);
                            t0 = std::max(t0, a - 1e-4);
                            t1 = std::min(t1, b + 1e-4);
                        }
                        if (t0 > t1) continue;
                    }
                    _candidates.push_back(m);
                }
                continue;
            }
            for (std::uint32_t c = n._first; c < n._first + 2; ++c)
                if (overlaps(_index[c]._box, box) && top < 128) stack[top++] = c;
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
