#pragma once

#include <vrn/BoundingBox.h>
#include <vrn/Plane.h>
#include <vrn/Referenced.h>
#include <vrn/Vec3d.h>
#include <vrn/ref_ptr.h>

#include "SegmentMath.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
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
    struct Triangle
    {
        std::uint32_t _v[3];
        /// Position of the triangle in the order the geometry's primitive sets produce them.
        std::uint32_t _primitiveIndex : 29;
        /// Bit k: the edge from _v[k] to _v[(k + 1) % 3] belongs to this triangle alone, an edge
        /// of the mesh's rim that a neighbouring tile may share.
        std::uint32_t _rimEdges : 3;
    };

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
    /// True when the plane's candidates can be had in the order the geometry draws them, through
    /// cutInDrawOrder().
    bool cutsInDrawOrder(const vrn::Plane& plane) const { return _isGrid && isVertical(plane); }

    /// For a plane that cutsInDrawOrder(): calls triangle(v0, v1, v2, inside), the vertex indices,
    /// for the candidates intersectPlane() would give, in the order the geometry draws them; inside
    /// says that the triangle lies within every bound by far more than any rounding.
    template <class VertexIndices>
    void cutInDrawOrder(const vrn::Plane& plane, const std::vector<vrn::Plane>& bounds,
                        VertexIndices&& triangle) const;

protected:
    ~TriangleBVH() override = default;

    struct Node
    {
        float _min[3];
        float _max[3];
        /// Leaf: first triangle; inner node: index of the left child (the right one follows it).
        std::uint32_t _first;
        /// Triangles of a leaf, 0 for an inner node.
        std::uint32_t _count;
    };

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
    /// Visits, in cell order, every cell of a grid that a plane with no z component may cut,
    /// passing over cells wholly outside the bounds: leaf(cell, index of its first vertex, inside),
    /// inside true when the cell lies well within every bound.
    /// Whether the plane cuts or touches the box and no bound keeps it wholly out.
    template <class Min, class Max>
    static bool planeCutsBox(const vrn::Plane& plane, const std::vector<vrn::Plane>& bounds, const Min& min,
                             const Max& max);
    /// A plane with no z component: it meets a grid along a line of its cells.
    static bool isVertical(const vrn::Plane& plane)
    {
        return plane[2] == 0.0 && std::isfinite(plane[0]) && std::isfinite(plane[1]) &&
               std::isfinite(plane[3]);
    }
    template <class CutsBox, class Leaf>
    void cutGridVertically(const vrn::Plane& plane, const std::vector<vrn::Plane>& bounds, CutsBox&& cutsBox,
                           Leaf&& leaf) const;
    /// Visits every cell of the grid that the segment s + d·t, t in [0, 1], may meet with the cell's
    /// box grown by pad (and some cells it cannot), strip by strip across the axis it advances most
    /// along; d must not be vertical.
    template <class Leaf>
    void sweepGrid(const vrn::Vec3d& s, const vrn::Vec3d& d, double pad, Leaf&& leaf) const;

    std::vector<vrn::Vec3d> _vertices;
    std::vector<Triangle> _triangles;
    std::vector<Node> _nodes;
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

namespace TriangleBVHUtils
{

static constexpr int MAX_DEPTH = 64;

} // namespace TriangleBVHUtils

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
    if (_nodes.empty()) return;
    const vrn::Vec3d& s = segment.origin();
    const vrn::Vec3d& d = segment.direction();

    // Slab test on the boxes grown by pad: it only prunes, the triangle test decides, so it may
    // err on the side of keeping a box but never drops one the segment meets.
    auto crosses = [&](const Node& n)
    {
        double lo[3], hi[3];
        for (int i = 0; i < 3; ++i)
        {
            lo[i] = n._min[i] - pad;
            hi[i] = n._max[i] + pad;
        }
        double r0 = 0.0, r1 = 1.0;
        return SegmentMath::clipRange(s, s + d, lo, hi, r0, r1);
    };

    std::uint32_t stack[TriangleBVHUtils::MAX_DEPTH * 2];
    int top = 0;
    if (!crosses(_nodes[0])) return;
    stack[top++] = 0;
    while (top > 0)
    {
        const Node& n = _nodes[stack[--top]];
        if (n._count > 0)
        {
            for (std::uint32_t i = n._first; i < n._first + n._count; ++i)
            {
                const Triangle& tri = _triangles[i];
                double t, u, v;
                if (segment.intersect(_vertices[tri._v[0]], _vertices[tri._v[1]], _vertices[tri._v[2]],
                                      tri._rimEdges, t, u, v))
                    hit(tri, t, u, v);
            }
            continue;
        }
        if (crosses(_nodes[n._first])) stack[top++] = n._first;
        if (crosses(_nodes[n._first + 1])) stack[top++] = n._first + 1;
    }
}

template <class Min, class Max>
bool TriangleBVH::planeCutsBox(const vrn::Plane& plane, const std::vector<vrn::Plane>& bounds, const Min& min,
                               const Max& max)
{
    const double d = plane[3];
    double lo = d, hi = d;
    for (int i = 0; i < 3; ++i)
    {
        const double a = plane[i] * min[i];
        const double b = plane[i] * max[i];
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
}

template <class Candidate>
void TriangleBVH::intersectPlane(const vrn::Plane& plane, const std::vector<vrn::Plane>& bounds,
                                 Candidate&& candidate) const
{
    auto cutsBox = [&](const auto& min, const auto& max) { return planeCutsBox(plane, bounds, min, max); };
    if (_isGrid)
    {
        auto cellCandidates = [&](std::uint32_t cell)
        {
            candidate(_gridTriangles[2 * cell]);
            candidate(_gridTriangles[2 * cell + 1]);
        };
        if (isVertical(plane))
            cutGridVertically(plane, bounds, cutsBox,
                              [&](std::uint32_t cell, std::size_t, bool) { cellCandidates(cell); });
        else
            walkGrid([&](const double lo[3], const double hi[3]) { return cutsBox(lo, hi); }, cellCandidates);
        return;
    }
    if (_nodes.empty()) return;
    auto cuts = [&](const Node& n) { return cutsBox(n._min, n._max); };

    std::uint32_t stack[TriangleBVHUtils::MAX_DEPTH * 2];
    int top = 0;
    if (!cuts(_nodes[0])) return;
    stack[top++] = 0;
    while (top > 0)
    {
        const Node& n = _nodes[stack[--top]];
        if (n._count > 0)
        {
            for (std::uint32_t i = n._first; i < n._first + n._count; ++i)
                candidate(_triangles[i]);
            continue;
        }
        if (cuts(_nodes[n._first])) stack[top++] = n._first;
        if (cuts(_nodes[n._first + 1])) stack[top++] = n._first + 1;
    }
}

template <class CutsBox, class Leaf>
void TriangleBVH::cutGridVertically(const vrn::Plane& plane, const std::vector<vrn::Plane>& bounds,
                                    CutsBox&& cutsBox, Leaf&& leaf) const
{
    // A vertical plane meets the grid along a line in x and y: the cells it crosses are found row
    // by row, each row's run of cells from where the line enters the row to where it leaves, so
    // cells come in cell order. Every range is grown by a margin far above the rounding of the
    // arithmetic: the walk may pass a cell the plane misses, never one it cuts. Vertical bounds
    // shorten the line itself; any other bound is tested per cell, as the tree walk does.
    const double nx = plane[0], ny = plane[1], d = plane[3];
    const std::vector<double>& X = _gridX;
    const std::vector<double>& Y = _gridY;
    const std::ptrdiff_t numColumns = std::ptrdiff_t(_gridColumns);
    const double nn = nx * nx + ny * ny;
    if (!(nn > 0.0)) return;
    const double scale = std::max({std::fabs(X.front()), std::fabs(X.back()), std::fabs(Y.front()),
                                   std::fabs(Y.back()), std::fabs(d) / std::sqrt(nn)});
    const double margin = 1e-9 * scale;

    // The line as p0 + t·u, u along the plane, clipped to the grid and the vertical bounds.
    const double p0x = -d * nx / nn, p0y = -d * ny / nn;
    const double ux = -ny, uy = nx;
    double t0 = -std::numeric_limits<double>::infinity(), t1 = std::numeric_limits<double>::infinity();
    auto keep = [&](double a, double c, double slack)
    {
        // a·t + c >= -slack
        if (a > 0.0)
            t0 = std::max(t0, (-slack - c) / a);
        else if (a < 0.0)
            t1 = std::min(t1, (-slack - c) / a);
        else if (!(c >= -slack))
            t1 = -std::numeric_limits<double>::infinity();
    };
    keep(ux, p0x - X.front(), margin);
    keep(-ux, X.back() - p0x, margin);
    keep(uy, p0y - Y.front(), margin);
    keep(-uy, Y.back() - p0y, margin);
    bool perCell = false;
    for (const vrn::Plane& bound : bounds)
    {
        const double bx = bound[0], by = bound[1];
        if (bound[2] != 0.0 || !std::isfinite(bx) || !std::isfinite(by) || !std::isfinite(bound[3]))
        {
            perCell = true;
            continue;
        }
        keep(bx * ux + by * uy, bx * p0x + by * p0y + bound[3],
             margin * std::sqrt(bx * bx + by * by) + 1e-9 * std::fabs(bound[3]));
    }
    if (!(t0 <= t1)) return;
    const double px = p0x + ux * t0, py = p0y + uy * t0;
    const double dx = ux * (t1 - t0), dy = uy * (t1 - t0);

    // Rows the line passes, then in each the cells between its x where it enters and leaves.
    const double yLo = std::min(py, py + dy) - margin, yHi = std::max(py, py + dy) + margin;
    const std::ptrdiff_t j0 = std::lower_bound(Y.begin() + 1, Y.end(), yLo) - (Y.begin() + 1);
    const std::ptrdiff_t j1 = (std::upper_bound(Y.begin(), Y.end() - 1, yHi) - Y.begin()) - 1;
    // The runs of cells, row by row, are found a few rows ahead of the ones being cut, and the
    // triangles and vertices of each are fetched into the cache as its run is found: each row
    // of a large grid lies far from the last in memory.
    struct Run
    {
        std::ptrdiff_t j, first, last;
    };
    std::ptrdiff_t nextRow = j0, first = 0, last = 0;
    auto findRun = [&](Run& run)
    {
        for (; nextRow <= j1; ++nextRow)
        {
            const std::ptrdiff_t j = nextRow;
            double xLo, xHi;
            if (dy == 0.0)
            {
                xLo = std::min(px, px + dx);
                xHi = std::max(px, px + dx);
            }
            else
            {
                double ta = (Y[j] - margin - py) / dy, tb = (Y[j + 1] + margin - py) / dy;
                if (ta > tb) std::swap(ta, tb);
                ta = std::max(ta, 0.0);
                tb = std::min(tb, 1.0);
                if (ta > tb) continue;
                xLo = std::min(px + dx * ta, px + dx * tb);
                xHi = std::max(px + dx * ta, px + dx * tb);
            }
            xLo -= margin;
            xHi += margin;
            // The first cell with X[i + 1] >= xLo and the last with X[i] <= xHi, walked from the
            // previous row's: along a straight line they move by a few cells per row.
            while (first > 0 && X[first] >= xLo)
                --first;
            while (first < numColumns && X[first + 1] < xLo)
                ++first;
            while (last + 1 < numColumns && X[last + 1] <= xHi)
                ++last;
            while (last > 0 && X[last] > xHi)
                --last;
            if (first >= numColumns || X[last] > xHi || first > last) continue;
            run = Run{j, first, last};
            ++nextRow;
            return true;
        }
        return false;
    };
    const std::size_t rowLength = _gridColumns + 1;
    auto fetch = [&](const Run& run)
    {
        // The start of a long run is enough: the rest follows in memory order.
        const std::ptrdiff_t end = std::min(run.last, run.first + 1);
        for (std::ptrdiff_t i = run.first; i <= end; ++i)
        {
            const std::size_t v = std::size_t(run.j) * rowLength + std::size_t(i);
            __builtin_prefetch(&_vertices[v]);
            __builtin_prefetch(&_vertices[v + rowLength + 1]);
        }
    };
    constexpr int AHEAD = 8;
    Run ahead[AHEAD];
    int numAhead = 0, next = 0;
    while (numAhead < AHEAD && findRun(ahead[numAhead]))
        fetch(ahead[numAhead++]);
    const std::vector<ZRange>& cells = _gridLevels[0];
    while (numAhead > 0)
    {
        const Run run = ahead[next];
        if (findRun(ahead[next]))
            fetch(ahead[next]);
        else
            --numAhead;
        next = next + 1 == AHEAD ? 0 : next + 1;
        // A run whose cells lie inside every bound by far more than rounding has nothing to clip.
        bool inside = !perCell;
        for (std::size_t b = 0; b < bounds.size() && inside; ++b)
        {
            const vrn::Plane& bound = bounds[b];
            const double bx = bound[0], by = bound[1];
            const double low = bound[3] + std::min(bx * X[run.first], bx * X[run.last + 1]) +
                               std::min(by * Y[run.j], by * Y[run.j + 1]);
            inside = low > margin * (std::fabs(bx) + std::fabs(by)) + 1e-9 * std::fabs(bound[3]);
        }
        for (std::ptrdiff_t i = run.first; i <= run.last; ++i)
        {
            const std::uint32_t cell = std::uint32_t(run.j) * _gridColumns + std::uint32_t(i);
            if (perCell)
            {
                const ZRange& z = cells[cell];
                const double lo[3] = {X[i], Y[run.j], double(z._min)};
                const double hi[3] = {X[i + 1], Y[run.j + 1], double(z._max)};
                if (!cutsBox(lo, hi)) continue;
            }
            leaf(cell, std::size_t(run.j) * rowLength + std::size_t(i), inside);
        }
    }
}

template <class VertexIndices>
void TriangleBVH::cutInDrawOrder(const vrn::Plane& plane, const std::vector<vrn::Plane>& bounds,
                                 VertexIndices&& triangle) const
{
    // Every cell is split like the first, so a cell's triangles are the first cell's, moved to
    // the cell's first vertex; the triangles themselves need not be read.
    const std::uint32_t* first = _gridTriangles[0]._v;
    const std::uint32_t* second = _gridTriangles[1]._v;
    cutGridVertically(
        plane, bounds,
        [&](const double lo[3], const double hi[3]) { return planeCutsBox(plane, bounds, lo, hi); },
        [&](std::uint32_t, std::size_t corner, bool inside)
        {
            const std::uint32_t a = static_cast<std::uint32_t>(corner);
            triangle(a + first[0], a + first[1], a + first[2], inside);
            triangle(a + second[0], a + second[1], a + second[2], inside);
        });
}

} // namespace vrnUtil
