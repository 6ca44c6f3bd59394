#pragma once

#include <vrn/BoundingBox.h>
#include <vrn/Plane.h>
#include <vrn/Referenced.h>
#include <vrn/Vec3d.h>
#include <vrn/ref_ptr.h>

#include "SegmentMath.h"
#include "WideBVH.h"

#include <cstdint>
#include <vector>

namespace vrn
{
class Geometry;
}

namespace vrnUtil
{

class IntersectionVisitor;

/// A bounding volume hierarchy over the triangles of one Geometry, so that a segment or a plane
/// query visits about log n boxes instead of every triangle.
///
/// Built from what the geometry hands to a TriangleIndexFunctor, so it sees exactly the triangles
/// the drawing code draws (strips, fans, quads and polygons split the same way). Vertex positions
/// are copied in double; boxes are stored in float, rounded outwards, to halve the node size
/// without ever losing a hit.
///
/// The structure is kept on the drawable (Drawable::setIntersectionCache) and remembers the stamps
/// of the arrays it was built from: lookup() rebuilds it when the vertex array or a primitive set
/// was replaced or dirtied since. Lookups of the same drawable from several threads are serialised
/// by one of 64 locks, picked by the drawable's address, so the structure is built once; queries on
/// a built one take no lock.
class TriangleBVH : public vrn::Referenced
{
public:
    using Triangle = MeshTriangle;

    /// The structure for the geometry, built or rebuilt as needed. The visitor, when given, keeps the
    /// answer for the drawable it is visiting, so the intersectors of one traversal look it up once.
    /// Null for a geometry without triangles.
    static const TriangleBVH* lookup(vrn::Geometry& geometry, IntersectionVisitor* iv);

    /// Builds without caching anything (tests and tools).
    static vrn::ref_ptr<TriangleBVH> build(const vrn::Geometry& geometry);

    bool empty() const { return _triangles.empty() && _gridTriangles.empty(); }
    std::size_t getNumTriangles() const { return _triangles.size(); }
    const std::vector<vrn::Vec3d>& getVertices() const { return _vertices; }
    const std::vector<Triangle>& getTriangles() const { return _triangles; }

    /// True when the geometry still has the arrays and stamps the structure was built from.
    bool matches(const vrn::Geometry& geometry) const;

    /// Calls hit(triangle, ratio, u, v) for every triangle the segment meets (see
    /// WatertightSegment), ratio along it, (u, v) the barycentric weights of the triangle's second
    /// and third vertex. Boxes are tested grown by pad, which must cover the segment's tolerance.
    template <class Hit>
    void intersectSegment(const SegmentMath::WatertightSegment& segment, double pad, Hit&& hit) const;

    /// How far apart border vertices of neighbouring tiles may lie after rounding to the vertex
    /// array's precision: the tolerance segment tests use on this geometry.
    double getTolerance() const { return _tolerance; }
    /// The largest coordinate magnitude of the vertices.
    double getMaxAbsCoordinate() const { return _maxAbsCoordinate; }

    /// Calls candidate(triangle) for every triangle whose box the plane cuts or touches.
    /// Boxes lying wholly on the negative side of one of the bounds (kept parts are on the
    /// positive side) are passed over too.
    template <class Candidate>
    void intersectPlane(const vrn::Plane& plane, const std::vector<vrn::Plane>& bounds,
                        Candidate&& candidate) const;

protected:
    ~TriangleBVH() override = default;

    struct Stamp
    {
        const void* _object;
        unsigned int _modifiedCount;
    };

    void buildTree();
    void markRimEdges();
    /// Recognises a regular grid: (n + 1) × (m + 1) vertices in rows of constant y and columns of
    /// constant x, both ascending, and two triangles per cell in cell order, every cell split the
    /// same way. numCollected counts every triangle the primitives produced.
    void recogniseGrid(std::uint32_t numCollected);

    template <class Hit>
    void intersectGrid(const SegmentMath::WatertightSegment& segment, double pad, Hit&& hit) const;
    /// Visits the cells of a grid whose blocks pass test(lo, hi), a box as three lows and highs.
    template <class Test, class Leaf> void walkGrid(Test&& test, Leaf&& leaf) const;
    /// Visits every cell of the grid that the segment s + d·t, t in [0, 1], may meet with the cell's
    /// box grown by pad (and some cells it cannot), strip by strip across the axis it advances most
    /// along; d must not be vertical.
    template <class Leaf>
    void sweepGrid(const vrn::Vec3d& s, const vrn::Vec3d& d, double pad, Leaf&& leaf) const;

    std::vector<vrn::Vec3d> _vertices;
    std::vector<Triangle> _triangles;
    /// The tree over _triangles of a mesh that is not a grid.
    WideBVH _tree;
    /// The vertex array first, then every primitive set in order.
    std::vector<Stamp> _stamps;
    double _tolerance = 0.0;
    double _maxAbsCoordinate = 0.0;

    // A regular grid is walked through its own cells: the column and row coordinates, the
    // triangles in cell order (two per cell) and, per level k, the lowest and highest z of each
    // block of 2^k × 2^k cells, rounded outwards.
    bool _isGrid = false;
    std::uint32_t _gridColumns = 0, _gridRows = 0; // cells
    std::vector<double> _gridX, _gridY;
    std::vector<Triangle> _gridTriangles;
    struct ZRange
    {
        float _min, _max;
    };
    std::vector<std::vector<ZRange>> _gridLevels;
};

template <class Hit>
void TriangleBVH::intersectGrid(const SegmentMath::WatertightSegment& segment, double pad, Hit&& hit) const
{
    const vrn::Vec3d& s = segment.origin();
    const vrn::Vec3d& d = segment.direction();
    // The two triangles of a cell share two vertices, projected once for both.
    auto testCell = [&](std::uint32_t cell)
    {
        const Triangle& first = _gridTriangles[2 * cell];
        const Triangle& second = _gridTriangles[2 * cell + 1];
        SegmentMath::WatertightSegment::Projected p[3], q[3];
        for (int k = 0; k < 3; ++k)
            p[k] = segment.project(_vertices[first._v[k]]);
        for (int k = 0; k < 3; ++k)
        {
            const std::uint32_t v = second._v[k];
            q[k] = v == first._v[0]   ? p[0]
                   : v == first._v[1] ? p[1]
                   : v == first._v[2] ? p[2]
                                      : segment.project(_vertices[v]);
        }
        double t, u, v;
        if (segment.intersect(p[0], p[1], p[2], first._rimEdges, t, u, v)) hit(first, t, u, v);
        if (segment.intersect(q[0], q[1], q[2], second._rimEdges, t, u, v)) hit(second, t, u, v);
    };
    if (d[0] == 0.0 && d[1] == 0.0)
    {
        // Straight down or up (height above terrain): only the cells around the one point, found
        // by search, each widened by the pad like every box.
        auto range =
            [&](const std::vector<double>& lines, double v, std::uint32_t& first, std::uint32_t& last)
        {
            // Cells k with lines[k] - pad <= v <= lines[k + 1] + pad, as [first, last).
            const std::size_t lo =
                std::size_t(std::lower_bound(lines.begin(), lines.end(), v - pad) - lines.begin());
            const std::size_t hi =
                std::size_t(std::upper_bound(lines.begin(), lines.end(), v + pad) - lines.begin());
            first = static_cast<std::uint32_t>(lo > 0 ? lo - 1 : 0);
            last = static_cast<std::uint32_t>(std::min(hi, lines.size() - 1));
        };
        std::uint32_t i0, i1, j0, j1;
        range(_gridX, s[0], i0, i1);
        range(_gridY, s[1], j0, j1);
        for (std::uint32_t j = j0; j < j1; ++j)
            for (std::uint32_t i = i0; i < i1; ++i)
                testCell(j * _gridColumns + i);
        return;
    }
    sweepGrid(s, d, pad, testCell);
}

template <class Test, class Leaf> void TriangleBVH::walkGrid(Test&& test, Leaf&& leaf) const
{
    struct Block
    {
        std::uint32_t level, bi, bj;
    };
    Block stack[4 * 40];
    int top = 0;
    const std::uint32_t topLevel = static_cast<std::uint32_t>(_gridLevels.size() - 1);
    stack[top++] = Block{topLevel, 0, 0};
    while (top > 0)
    {
        const Block b = stack[--top];
        const std::uint32_t size = 1u << b.level;
        const std::uint32_t i0 = b.bi * size, j0 = b.bj * size;
        if (i0 >= _gridColumns || j0 >= _gridRows) continue;
        const std::uint32_t i1 = std::min(i0 + size, _gridColumns), j1 = std::min(j0 + size, _gridRows);
        const std::uint32_t columns = (_gridColumns + size - 1) >> b.level;
        const ZRange& z = _gridLevels[b.level][b.bj * columns + b.bi];
        const double lo[3] = {_gridX[i0], _gridY[j0], double(z._min)};
        const double hi[3] = {_gridX[i1], _gridY[j1], double(z._max)};
        if (!test(lo, hi)) continue;
        if (b.level == 0)
        {
            leaf(j0 * _gridColumns + i0);
            continue;
        }
        for (std::uint32_t q = 0; q < 4; ++q)
            stack[top++] = Block{b.level - 1, 2 * b.bi + (q & 1), 2 * b.bj + (q >> 1)};
    }
}

template <class Leaf>
void TriangleBVH::sweepGrid(const vrn::Vec3d& s, const vrn::Vec3d& d, double pad, Leaf&& leaf) const
{
    // Strips are the cells of one column (or row) of the grid, along the axis a the segment
    // advances most in; across a strip the segment covers a few cells of the other axis b.
    // Every range below is grown by the pad and by its own rounding: the walk only has to keep
    // every cell that may hold a hit, the triangle test decides.
    const int ka = std::fabs(d[0]) >= std::fabs(d[1]) ? 0 : 1, kb = 1 - ka;
    const std::vector<double>& A = ka == 0 ? _gridX : _gridY;
    const std::vector<double>& B = ka == 0 ? _gridY : _gridX;
    const std::ptrdiff_t numB = std::ptrdiff_t(B.size()) - 1;
    constexpr double WIDEN = 16.0 * SegmentMath::EPSILON;
    const double inv = 1.0 / d[ka];
    // The ratios over which coordinate a lies in [lo, hi], within [0, 1].
    auto span = [&](double lo, double hi, double& t0, double& t1)
    {
        double ta = (lo - s[ka]) * inv, tb = (hi - s[ka]) * inv;
        if (ta > tb) std::swap(ta, tb);
        t0 = std::max(0.0, ta - WIDEN * (std::fabs(ta) + 1.0));
        t1 = std::min(1.0, tb + WIDEN * (std::fabs(tb) + 1.0));
        return t0 <= t1;
    };
    // Where coordinate k of the segment lies over the ratios [t0, t1].
    auto range = [&](int k, double t0, double t1, double& lo, double& hi)
    {
        const double p = s[k] + d[k] * t0, q = s[k] + d[k] * t1;
        const double slack = pad + WIDEN * (std::fabs(s[k]) + std::fabs(d[k]));
        lo = std::min(p, q) - slack;
        hi = std::max(p, q) + slack;
    };
    // The cells [first, last] of the b axis that [lo, hi] overlaps, walked from the previous
    // answer: along the sweep they move by about a cell per strip.
    std::ptrdiff_t hintFirst = 0, hintLast = 0;
    auto cellsAcross = [&](double lo, double hi, std::ptrdiff_t& first, std::ptrdiff_t& last)
    {
        first = hintFirst;
        while (first > 0 && B[first] >= lo)
            --first;
        while (first < numB && B[first + 1] < lo)
            ++first;
        last = hintLast;
        while (last + 1 < numB && B[last + 1] <= hi)
            ++last;
        while (last >= 0 && B[last] > hi)
            --last;
        hintFirst = first;
        hintLast = std::max<std::ptrdiff_t>(last, 0);
        return first <= last;
    };

    double aLo, aHi;
    range(ka, 0.0, 1.0, aLo, aHi);
    // Strips i with A[i + 1] >= aLo and A[i] <= aHi.
    const std::ptrdiff_t i0 = std::lower_bound(A.begin() + 1, A.end(), aLo) - (A.begin() + 1);
    const std::ptrdiff_t i1 = (std::upper_bound(A.begin(), A.end() - 1, aHi) - A.begin()) - 1;
    if (i0 > i1) return;
    hintFirst = std::lower_bound(B.begin(), B.end(), s[kb]) - B.begin() - 1;
    hintFirst = std::min(numB - 1, std::max<std::ptrdiff_t>(0, hintFirst));
    hintLast = hintFirst;

    const std::vector<ZRange>& cells = _gridLevels[0];
    // Runs of 2^K strips are first tried against the blocks of that size, which passes over the
    // stretches where the segment runs clear above or below the ground at once.
    const std::uint32_t K = std::min<std::uint32_t>(3, static_cast<std::uint32_t>(_gridLevels.size() - 1));
    const std::vector<ZRange>& blocks = _gridLevels[K];
    const std::uint32_t blockColumns = (_gridColumns + (1u << K) - 1) >> K;
    auto cellIndex = [&](std::ptrdiff_t i, std::ptrdiff_t j)
    {
        return ka == 0 ? std::uint32_t(j) * _gridColumns + std::uint32_t(i)
                       : std::uint32_t(i) * _gridColumns + std::uint32_t(j);
    };
    auto blockIndex = [&](std::ptrdiff_t i, std::ptrdiff_t j)
    {
        const std::uint32_t bi = std::uint32_t(i) >> K, bj = std::uint32_t(j) >> K;
        return ka == 0 ? bj * blockColumns + bi : bi * blockColumns + bj;
    };
    auto overlaps = [](const ZRange& z, double lo, double hi) { return hi >= z._min && lo <= z._max; };

    const std::ptrdiff_t runLength = std::ptrdiff_t(1) << K;
    // Ascending or descending along a does not matter to the result: hits are sorted afterwards.
    for (std::ptrdiff_t run = i0 & ~(runLength - 1); run <= i1; run += runLength)
    {
        const std::ptrdiff_t r0 = std::max(run, i0), r1 = std::min(run + runLength - 1, i1);
        double t0, t1, bLo, bHi, zLo, zHi;
        if (K > 0)
        {
            if (!span(A[r0] - pad, A[r1 + 1] + pad, t0, t1)) continue;
            range(kb, t0, t1, bLo, bHi);
            range(2, t0, t1, zLo, zHi);
            std::ptrdiff_t first, last;
            if (!cellsAcross(bLo, bHi, first, last)) continue;
            bool any = false;
            for (std::ptrdiff_t j = first >> K; j <= (last >> K) && !any; ++j)
                any = overlaps(blocks[blockIndex(r0, j << K)], zLo, zHi);
            if (!any) continue;
        }
        for (std::ptrdiff_t i = r0; i <= r1; ++i)
        {
            if (!span(A[i] - pad, A[i + 1] + pad, t0, t1)) continue;
            range(kb, t0, t1, bLo, bHi);
            range(2, t0, t1, zLo, zHi);
            std::ptrdiff_t first, last;
            if (!cellsAcross(bLo, bHi, first, last)) continue;
            for (std::ptrdiff_t j = first; j <= last; ++j)
            {
                const std::uint32_t cell = cellIndex(i, j);
                if (overlaps(cells[cell], zLo, zHi)) leaf(cell);
            }
        }
    }
}

template <class Hit>
void TriangleBVH::intersectSegment(const SegmentMath::WatertightSegment& segment, double pad, Hit&& hit) const
{
    if (!segment.valid()) return;
    if (_isGrid)
    {
        intersectGrid(segment, pad, hit);
        return;
    }
    _tree.intersectSegment(segment, pad, segment.tolerant(), _vertices.data(), _triangles.data(), hit);
}

template <class Candidate>
void TriangleBVH::intersectPlane(const vrn::Plane& plane, const std::vector<vrn::Plane>& bounds,
                                 Candidate&& candidate) const
{
    const vrn::Vec3d normal = plane.getNormal();
    const double d = plane[3];
    auto cutsBox = [&](const auto& min, const auto& max)
    {
        double lo = d, hi = d;
        for (int i = 0; i < 3; ++i)
        {
            const double a = normal[i] * min[i];
            const double b = normal[i] * max[i];
            lo += a < b ? a : b;
            hi += a < b ? b : a;
        }
        if (!(lo <= 0.0 && hi >= 0.0)) return false;
        for (const vrn::Plane& bound : bounds)
        {
            const vrn::Vec3d n = bound.getNormal();
            double top = bound[3], scale = std::fabs(bound[3]);
            for (int i = 0; i < 3; ++i)
            {
                top += std::max(n[i] * min[i], n[i] * max[i]);
                scale += std::fabs(n[i]) * std::max(std::fabs(double(min[i])), std::fabs(double(max[i])));
            }
            // Everything in the box clearly outside, rounding aside: its pieces would all be
            // clipped away.
            if (top < -1e-12 * scale) return false;
        }
        return true;
    };
    if (_isGrid)
    {
        walkGrid([&](const double lo[3], const double hi[3]) { return cutsBox(lo, hi); },
                 [&](std::uint32_t cell)
                 {
                     candidate(_gridTriangles[2 * cell]);
                     candidate(_gridTriangles[2 * cell + 1]);
                 });
        return;
    }
    _tree.visit([&](const double lo[3], const double hi[3]) { return cutsBox(lo, hi); },
                [&](std::uint32_t first, std::uint32_t count)
                {
                    for (std::uint32_t i = first; i < first + count; ++i)
                        candidate(_triangles[i]);
                });
}

} // namespace vrnUtil
