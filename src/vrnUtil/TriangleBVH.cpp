#include "Implementation/TriangleBVH.h"

#include <vrnUtil/IntersectionVisitor.h>

#include <Loomwork/Mutex.h>
#include <vrn/Geometry.h>
#include <vrn/HomogeneousPoint.h>
#include <vrn/TriangleIndexFunctor.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <typeinfo>

namespace vrnUtil
{

namespace TriangleBVHUtils
{

// Coordinates beyond this cannot be boxed in float; such triangles are left out.
static constexpr double MAX_COORDINATE = 1e30;

float roundDown(double x)
{
    float f = static_cast<float>(x);
    if (static_cast<double>(f) > x) f = std::nextafter(f, -std::numeric_limits<float>::infinity());
    return f;
}

float roundUp(double x)
{
    float f = static_cast<float>(x);
    if (static_cast<double>(f) < x) f = std::nextafter(f, std::numeric_limits<float>::infinity());
    return f;
}

bool usable(const vrn::Vec3d& v)
{
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(v[i]) || std::fabs(v[i]) > MAX_COORDINATE) return false;
    return true;
}

struct TriangleCollector
{
    std::vector<TriangleBVH::Triangle>* _triangles = nullptr;
    std::uint32_t _counter = 0;

    void operator()(unsigned int a, unsigned int b, unsigned int c)
    {
        const std::uint32_t index = _counter++;
        // Degenerate by index: never hit, so not worth a slot; the counter still moves on.
        if (a == b || b == c || a == c) return;
        _triangles->push_back(TriangleBVH::Triangle{{a, b, c}, index, 0});
    }
};

/// Takes a copy of the positions as the geometry hands them over, in the same precision-widening
/// way its bound is computed, and notes whether they came in float.
class Gatherer : public vrn::TriangleIndexFunctor<TriangleCollector>
{
public:
    std::vector<vrn::Vec3d>* _vertices = nullptr;
    bool _singlePrecision = true;

    void setVertexArray(unsigned int count, const vrn::Vec2f* v) override
    {
        copy(count, v);
        TriangleIndexFunctor::setVertexArray(count, v);
    }
    void setVertexArray(unsigned int count, const vrn::Vec3f* v) override
    {
        copy(count, v);
        TriangleIndexFunctor::setVertexArray(count, v);
    }
    void setVertexArray(unsigned int count, const vrn::Vec4f* v) override
    {
        copy(count, v);
        TriangleIndexFunctor::setVertexArray(count, v);
    }
    void setVertexArray(unsigned int count, const vrn::Vec2d* v) override
    {
        copy(count, v);
        TriangleIndexFunctor::setVertexArray(count, v);
    }
    void setVertexArray(unsigned int count, const vrn::Vec3d* v) override
    {
        copy(count, v);
        TriangleIndexFunctor::setVertexArray(count, v);
    }
    void setVertexArray(unsigned int count, const vrn::Vec4d* v) override
    {
        copy(count, v);
        TriangleIndexFunctor::setVertexArray(count, v);
    }

private:
    template <class VT> void copy(unsigned int count, const VT* v)
    {
        _singlePrecision = sizeof(typename VT::value_type) <= sizeof(float);
        _vertices->clear();
        if (!v) return;
        _vertices->resize(count);
        for (unsigned int i = 0; i < count; ++i)
        {
            vrn::Vec3d& out = (*_vertices)[i];
            if constexpr (VT::num_components == 2)
                out.set(v[i][0], v[i][1], 0.0);
            else if constexpr (VT::num_components == 3)
                out.set(v[i][0], v[i][1], v[i][2]);
            else
                vrn::homogeneousToXYZ(v[i][0], v[i][1], v[i][2], v[i][3], vrn::PointAtInfinity::KEEP_XYZ,
                                      out);
        }
    }
};

// One lock per bucket of drawables, without a mutex per drawable. A query thread builds a missing
// structure under its drawable's lock, so threads starting on the tiles of one area would wait
// for each other's builds whenever two tiles share a bucket: with a thousand buckets, a hundred
// tiles rarely do.
Loomwork::Mutex& lockFor(const void* drawable)
{
    static constexpr std::size_t NUM_LOCKS = 1024;
    static Loomwork::Mutex locks[NUM_LOCKS];
    const std::uintptr_t key = reinterpret_cast<std::uintptr_t>(drawable);
    return locks[(key >> 4) % NUM_LOCKS];
}

void collectStamps(const vrn::Geometry& geometry, std::vector<std::pair<const void*, unsigned int>>& out)
{
    out.clear();
    const vrn::Array* vertices = geometry.getVertexArray();
    out.emplace_back(vertices, vertices ? vertices->getModifiedCount() : 0u);
    for (const auto& set : geometry.getPrimitiveSetList())
        out.emplace_back(set.get(), set ? set->getModifiedCount() : 0u);
}

} // namespace TriangleBVHUtils

using namespace TriangleBVHUtils;

vrn::ref_ptr<TriangleBVH> TriangleBVH::build(const vrn::Geometry& geometry)
{
    vrn::ref_ptr<TriangleBVH> bvh = new TriangleBVH;

    std::vector<std::pair<const void*, unsigned int>> stamps;
    collectStamps(geometry, stamps);
    for (const auto& s : stamps)
        bvh->_stamps.push_back(Stamp{s.first, s.second});

    Gatherer gatherer;
    gatherer._vertices = &bvh->_vertices;
    gatherer._triangles = &bvh->_triangles;
    geometry.accept(gatherer);

    const std::vector<vrn::Vec3d>& verts = bvh->_vertices;
    auto unusable = [&verts](const Triangle& t)
    { return !usable(verts[t._v[0]]) || !usable(verts[t._v[1]]) || !usable(verts[t._v[2]]); };
    bvh->_triangles.erase(std::remove_if(bvh->_triangles.begin(), bvh->_triangles.end(), unusable),
                          bvh->_triangles.end());
    bvh->_triangles.shrink_to_fit();

    // A grid knows its rim; any other mesh finds it from its edges.
    const std::uint32_t numCollected = gatherer._counter;
    bvh->recogniseGrid(numCollected);
    if (!bvh->_isGrid) bvh->markRimEdges();

    double maxAbs = 0.0;
    for (const Triangle& t : bvh->_isGrid ? bvh->_gridTriangles : bvh->_triangles)
        for (std::uint32_t v : t._v)
            for (int i = 0; i < 3; ++i)
                maxAbs = std::max(maxAbs, std::fabs(verts[v][i]));
    bvh->_maxAbsCoordinate = maxAbs;
    // Border vertices shared by two tiles, each rounded in its own frame, may sit an ulp apart on
    // either side; in double arrays only the positions' last bits differ.
    bvh->_tolerance = maxAbs * (gatherer._singlePrecision ? std::ldexp(1.0, -23) : std::ldexp(1.0, -50));

    // A grid is walked through its own cells and needs no tree.
    if (!bvh->_isGrid) bvh->buildTree();
    return bvh;
}

void TriangleBVH::recogniseGrid(std::uint32_t numCollected)
{
    _isGrid = false;
    const std::size_t numVertices = _vertices.size();
    if (numVertices < 4 || _triangles.size() != numCollected) return;
    std::size_t rowLength = 1;
    while (rowLength < numVertices && _vertices[rowLength].y() == _vertices[0].y())
        ++rowLength;
    if (rowLength < 2 || numVertices % rowLength != 0) return;
    const std::uint32_t n = static_cast<std::uint32_t>(rowLength - 1);
    const std::uint32_t m = static_cast<std::uint32_t>(numVertices / rowLength - 1);
    if (m < 1 || _triangles.size() != 2u * n * m) return;

    std::vector<double> xs(n + 1), ys(m + 1);
    for (std::uint32_t i = 0; i <= n; ++i)
        xs[i] = _vertices[i].x();
    for (std::uint32_t j = 0; j <= m; ++j)
        ys[j] = _vertices[j * rowLength].y();
    for (std::uint32_t i = 0; i < n; ++i)
        if (!(xs[i] < xs[i + 1])) return;
    for (std::uint32_t j = 0; j < m; ++j)
        if (!(ys[j] < ys[j + 1])) return;
    for (std::uint32_t j = 0; j <= m; ++j)
        for (std::uint32_t i = 0; i <= n; ++i)
        {
            const vrn::Vec3d& v = _vertices[j * rowLength + i];
            // Bit for bit, zeros' signs too: the walk tests a cell at its lines' coordinates.
            if (v.x() != xs[i] || v.y() != ys[j] || std::signbit(v.x()) != std::signbit(xs[i]) ||
                std::signbit(v.y()) != std::signbit(ys[j]))
                return;
        }

    // Either diagonal, the same in every cell.
    const auto& t0 = _triangles[0];
    const std::uint32_t a0 = 0, b0 = 1, c0 = n + 1, d0 = n + 2;
    int split = -1;
    if (t0._v[0] == a0 && t0._v[1] == b0 && t0._v[2] == d0) split = 0; // a b d, a d c
    if (t0._v[0] == a0 && t0._v[1] == b0 && t0._v[2] == c0) split = 1; // a b c, b d c
    if (split < 0) return;
    for (std::uint32_t j = 0; j < m; ++j)
        for (std::uint32_t i = 0; i < n; ++i)
        {
            const std::uint32_t cell = j * n + i;
            const std::uint32_t a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
            const std::uint32_t expected[2][2][3] = {{{a, b, d}, {a, d, c}}, {{a, b, c}, {b, d, c}}};
            for (std::uint32_t k = 0; k < 2; ++k)
            {
                const Triangle& t = _triangles[2 * cell + k];
                if (t._primitiveIndex != 2 * cell + k) return;
                for (int q = 0; q < 3; ++q)
                    if (t._v[q] != expected[split][k][q]) return;
            }
        }

    _gridColumns = n;
    _gridRows = m;
    _gridSplit = static_cast<std::uint32_t>(split);
    for (std::uint32_t j = 0; j < m; ++j)
        for (std::uint32_t i = 0; i < n; ++i)
        {
            Triangle* t = &_triangles[2 * (j * n + i)];
            std::uint32_t first, second;
            gridRimEdges(i, j, first, second);
            t[0]._rimEdges = first;
            t[1]._rimEdges = second;
        }
    _gridX.swap(xs);
    _gridY.swap(ys);
    _gridScaleX = double(n) / (_gridX.back() - _gridX.front());
    _gridScaleY = double(m) / (_gridY.back() - _gridY.front());
    _gridTriangles.swap(_triangles);

    // The z range of every cell, then of blocks twice the size, up to one block for the grid.
    _gridLevels.clear();
    std::vector<ZRange> cells(std::size_t(n) * m);
    for (std::uint32_t j = 0; j < m; ++j)
        for (std::uint32_t i = 0; i < n; ++i)
        {
            double lo = _vertices[j * (n + 1) + i].z(), hi = lo;
            for (std::uint32_t v : {j * (n + 1) + i + 1, (j + 1) * (n + 1) + i, (j + 1) * (n + 1) + i + 1})
            {
                lo = std::min(lo, _vertices[v].z());
                hi = std::max(hi, _vertices[v].z());
            }
            cells[std::size_t(j) * n + i] = ZRange{roundDown(lo), roundUp(hi)};
        }
    _gridLevels.push_back(std::move(cells));
    std::uint32_t columns = n, rows = m;
    while (columns > 1 || rows > 1)
    {
        const std::vector<ZRange>& below = _gridLevels.back();
        const std::uint32_t up = (columns + 1) / 2, vp = (rows + 1) / 2;
        std::vector<ZRange> level(std::size_t(up) * vp, ZRange{std::numeric_limits<float>::max(),
                                                               -std::numeric_limits<float>::max()});
        for (std::uint32_t j = 0; j < rows; ++j)
            for (std::uint32_t i = 0; i < columns; ++i)
            {
                ZRange& r = level[std::size_t(j / 2) * up + i / 2];
                const ZRange& c = below[std::size_t(j) * columns + i];
                r._min = std::min(r._min, c._min);
                r._max = std::max(r._max, c._max);
            }
        _gridLevels.push_back(std::move(level));
        columns = up;
        rows = vp;
    }

    auto blocksOf = [](std::uint32_t cells, std::size_t level)
    { return static_cast<std::uint32_t>((std::uint64_t(cells) + (std::uint64_t(1) << level) - 1) >> level); };
    auto subLines = [](const std::vector<double>& lines, std::size_t level, std::uint32_t blocks)
    {
        std::vector<float> out(4 * std::size_t(blocks) + 1);
        const std::uint64_t last = lines.size() - 1;
        for (std::size_t c = 0; c < out.size(); ++c)
            out[c] = static_cast<float>(lines[std::min<std::uint64_t>(std::uint64_t(c) << level, last)] -
                                        lines.front());
        return out;
    };
    _gridBlocks.clear();
    _gridBlockColumns.clear();
    _gridBlockLinesX.clear();
    _gridBlockLinesY.clear();
    for (std::size_t k = 2; k <= _gridLevels.size(); k += 2)
    {
        const std::uint32_t columns = blocksOf(n, k), rows = blocksOf(m, k);
        _gridBlockLinesX.push_back(subLines(_gridX, k - 2, columns));
        _gridBlockLinesY.push_back(subLines(_gridY, k - 2, rows));
        if (k == 2) continue;
        const std::vector<ZRange>& sub = _gridLevels[k - 2];
        const std::uint32_t subColumns = blocksOf(n, k - 2), subRows = blocksOf(m, k - 2);
        std::vector<SubRanges> level(std::size_t(columns) * rows);
        for (std::uint32_t bj = 0; bj < rows; ++bj)
            for (std::uint32_t bi = 0; bi < columns; ++bi)
            {
                SubRanges& r = level[std::size_t(bj) * columns + bi];
                for (std::uint32_t c = 0; c < 16; ++c)
                {
                    const std::uint32_t i = 4 * bi + (c & 3), j = 4 * bj + (c >> 2);
                    const bool inside = i < subColumns && j < subRows;
                    // Empty: no z range overlaps it.
                    r._min[c] = inside ? sub[std::size_t(j) * subColumns + i]._min
                                       : std::numeric_limits<float>::infinity();
                    r._max[c] = inside ? sub[std::size_t(j) * subColumns + i]._max
                                       : -std::numeric_limits<float>::infinity();
                }
            }
        _gridBlocks.push_back(std::move(level));
        _gridBlockColumns.push_back(columns);
    }

    _gridHeightsExact = true;
    double highest = 0.0;
    for (const vrn::Vec3d& v : _vertices)
    {
        _gridHeightsExact = _gridHeightsExact && double(static_cast<float>(v.z())) == v.z();
        highest = std::max(highest, std::fabs(v.z()));
    }
    // Rounded to nearest, a height moves by half an ulp of the largest at most.
    _gridHeightSlack = _gridHeightsExact ? 0.0f : static_cast<float>(std::ldexp(highest, -23));
    _gridCellColumns = blocksOf(n, 2);
    const std::uint32_t cellRows = blocksOf(m, 2);
    _gridCells.resize(std::size_t(_gridCellColumns) * cellRows);
    for (std::uint32_t bj = 0; bj < cellRows; ++bj)
        for (std::uint32_t bi = 0; bi < _gridCellColumns; ++bi)
        {
            CellBlock& block = _gridCells[std::size_t(bj) * _gridCellColumns + bi];
            block._cells = 0;
            for (std::uint32_t c = 0; c < 16; ++c)
                if (4 * bi + (c & 3) < n && 4 * bj + (c >> 2) < m) block._cells |= 1u << c;
            // Corners beyond the grid repeat its last line; no cell of theirs is tested.
            for (std::uint32_t r = 0; r < 5; ++r)
                for (std::uint32_t c = 0; c < 5; ++c)
                {
                    const std::uint32_t i = std::min(4 * bi + c, n), j = std::min(4 * bj + r, m);
                    block._z[5 * r + c] = static_cast<float>(_vertices[std::size_t(j) * (n + 1) + i].z());
                }
        }
    _isGrid = true;
}

void TriangleBVH::gridRimEdges(std::uint32_t i, std::uint32_t j, std::uint32_t& first,
                               std::uint32_t& second) const
{
    // Bit k marks the edge from the k-th vertex to the next (see Triangle).
    const bool bottom = j == 0, top = j + 1 == _gridRows, left = i == 0, right = i + 1 == _gridColumns;
    if (_gridSplit == 0) // a b d: bottom, right, diagonal; a d c: diagonal, top, left
    {
        first = (bottom ? 1u : 0u) | (right ? 2u : 0u);
        second = (top ? 2u : 0u) | (left ? 4u : 0u);
    }
    else // a b c: bottom, diagonal, left; b d c: right, top, diagonal
    {
        first = (bottom ? 1u : 0u) | (left ? 4u : 0u);
        second = (right ? 1u : 0u) | (top ? 2u : 0u);
    }
}

void TriangleBVH::markRimEdges()
{
    // Every edge filed under its lower vertex, then each vertex's few edges compared among
    // themselves: an edge that comes up once is on the rim.
    const std::size_t numVertices = _vertices.size();
    std::vector<std::uint32_t> start(numVertices + 1, 0);
    auto lower = [this](std::uint32_t i, std::uint32_t k)
    { return std::min(_triangles[i]._v[k], _triangles[i]._v[(k + 1) % 3]); };
    auto upper = [this](std::uint32_t i, std::uint32_t k)
    { return std::max(_triangles[i]._v[k], _triangles[i]._v[(k + 1) % 3]); };
    const std::uint32_t numTriangles = static_cast<std::uint32_t>(_triangles.size());
    for (std::uint32_t i = 0; i < numTriangles; ++i)
        for (std::uint32_t k = 0; k < 3; ++k)
            ++start[lower(i, k) + 1];
    for (std::size_t v = 0; v < numVertices; ++v)
        start[v + 1] += start[v];
    // Per edge: its upper vertex and which edge of which triangle it is (3 i + k).
    std::vector<std::pair<std::uint32_t, std::uint32_t>> edges(start[numVertices]);
    {
        std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
        for (std::uint32_t i = 0; i < numTriangles; ++i)
            for (std::uint32_t k = 0; k < 3; ++k)
                edges[next[lower(i, k)]++] = std::make_pair(upper(i, k), 3 * i + k);
    }
    for (std::size_t v = 0; v < numVertices; ++v)
    {
        const auto first = edges.begin() + start[v], last = edges.begin() + start[v + 1];
        // A vertex with many edges (the hub of a fan) is sorted rather than compared pairwise.
        if (last - first > 16) std::sort(first, last);
        for (auto e = first; e != last; ++e)
        {
            bool shared = false;
            if (last - first > 16)
                shared = (e != first && (e - 1)->first == e->first) ||
                         (e + 1 != last && (e + 1)->first == e->first);
            else
                for (auto f = first; f != last && !shared; ++f)
                    shared = f != e && f->first == e->first;
            if (shared) continue;
            Triangle& t = _triangles[e->second / 3];
            t._rimEdges = t._rimEdges | (1u << (e->second % 3));
        }
    }
}

bool TriangleBVH::matches(const vrn::Geometry& geometry) const
{
    const vrn::Geometry::PrimitiveSetList& sets = geometry.getPrimitiveSetList();
    if (_stamps.size() != sets.size() + 1) return false;
    const vrn::Array* vertices = geometry.getVertexArray();
    if (_stamps[0]._object != vertices ||
        _stamps[0]._modifiedCount != (vertices ? vertices->getModifiedCount() : 0u))
        return false;
    for (std::size_t i = 0; i < sets.size(); ++i)
    {
        const vrn::PrimitiveSet* set = sets[i].get();
        if (_stamps[i + 1]._object != set ||
            _stamps[i + 1]._modifiedCount != (set ? set->getModifiedCount() : 0u))
            return false;
    }
    return true;
}

void TriangleBVH::prebuild(vrn::Geometry& geometry)
{
    auto upToDate = [&geometry]
    {
        const TriangleBVH* bvh = dynamic_cast<const TriangleBVH*>(geometry.getIntersectionCache());
        return bvh && bvh->matches(geometry);
    };
    {
        Loomwork::ScopedMutexLock lock(lockFor(&geometry));
        if (upToDate()) return;
    }
    vrn::ref_ptr<TriangleBVH> bvh = build(geometry);
    Loomwork::ScopedMutexLock lock(lockFor(&geometry));
    // A query may have built it meanwhile.
    if (!upToDate()) geometry.setIntersectionCache(bvh.get());
}

const TriangleBVH* TriangleBVH::lookup(vrn::Geometry& geometry, IntersectionVisitor* iv)
{
    if (iv && iv->_accelerationDrawable == &geometry)
        return static_cast<const TriangleBVH*>(iv->_accelerationStructure.get());

    // The structure is shared by every thread that queries this drawable, so it is referenced
    // once, for the visitor, and that under the lock, which also keeps a concurrent rebuild from
    // releasing it in between: each extra reference would be one more write to a cache line that
    // all those threads read.
    const TriangleBVH* bvh = nullptr;
    {
        Loomwork::ScopedMutexLock lock(lockFor(&geometry));
        // The class is final, so comparing the type is the whole cast: one compare where a cast
        // would search the hierarchy, for every drawable of every traversal.
        vrn::Referenced* kept = geometry.getIntersectionCache();
        TriangleBVH* cached =
            kept && typeid(*kept) == typeid(TriangleBVH) ? static_cast<TriangleBVH*>(kept) : nullptr;
        if (!cached || !cached->matches(geometry))
        {
            vrn::ref_ptr<TriangleBVH> built = build(geometry);
            geometry.setIntersectionCache(built.get());
            cached = built.get();
        }
        bvh = cached;
        if (iv)
        {
            iv->_accelerationDrawable = &geometry;
            iv->_accelerationStructure = cached;
        }
    }
    return bvh->empty() ? nullptr : bvh;
}

void TriangleBVH::buildTree()
{
    _tree.build(_vertices, _triangles);
}

} // namespace vrnUtil
