#pragma once

#include <vrn/BoundingBox.h>
#include <vrn/Plane.h>
#include <vrn/Referenced.h>
#include <vrn/Vec3d.h>
#include <vrn/ref_ptr.h>

#include "Prefetch.h"
#include "SegmentMath.h"
#include "WideBVH.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vrn
{
class Geometry;
}

namespace vrnUtil
{

class IntersectionVisitor;

/// Where `before` turns false over the indices 0 to n of ascending lines (what a binary search
/// would find), walked at most `steps` indices from the guess `from`; n + 1 when the walk does not
/// settle there, for the caller to search instead. A guess from the lines' mean spacing is exact
/// on evenly spaced lines, so the walk almost always settles in a step or two.
template <class Before>
inline std::size_t walkToPartition(std::size_t n, std::size_t from, int steps, Before before)
{
    std::size_t i = from;
    for (int walk = 0; walk < steps; ++walk)
    {
        if (i > 0 && !before(i - 1))
            --i;
        else if (i < n && before(i))
            ++i;
        else
            return i;
    }
    return n + 1;
}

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
/// by one of 1024 locks, picked by the drawable's address, so the structure is built once; queries on
/// a built one take no lock.
class TriangleBVH final : public vrn::Referenced
{
public:
    using Triangle = MeshTriangle;

    /// The structure for the geometry, built or rebuilt as needed. The visitor, when given, keeps the
    /// answer for the drawable it is visiting, so the intersectors of one traversal look it up once.
    /// Null for a geometry without triangles.
    static const TriangleBVH* lookup(vrn::Geometry& geometry, IntersectionVisitor* iv);

    /// Builds without caching anything (tests and tools).
    static vrn::ref_ptr<TriangleBVH> build(const vrn::Geometry& geometry);

    /// Builds the structure and keeps it on the geometry unless it has an up-to-date one. The
    /// build runs outside the lock, so that geometries sharing a lock are built side by side.
    static void prebuild(vrn::Geometry& geometry);

    bool empty() const { return _triangles.empty() && _gridTriangles.empty(); }
    std::size_t getNumTriangles() const { return _triangles.size(); }
    const std::vector<vrn::Vec3d>& getVertices() const { return _vertices; }
    const std::vector<Triangle>& getTriangles() const { return _triangles; }

    /// True when the geometry still has the arrays and stamps the structure was built from.
    bool matches(const vrn::Geometry& geometry) const;

    /// Calls hit(triangle, ratio, u, v) for every triangle the segment meets (see
    /// WatertightSegment), ratio along it, (u, v) the barycentric weights of the triangle's second
    /// and third vertex; the triangle may be a temporary that lives for the call. Boxes are tested
    /// grown by pad, which must cover the segment's tolerance.
    template <class Hit>
    void intersectSegment(const SegmentMath::WatertightSegment& segment, double pad, Hit&& hit) const
    {
        intersectSegment(segment, pad, 0.0, 1.0, hit);
    }
    /// The same where the caller knows that the segment can meet the geometry's box, grown by pad,
    /// only at ratios in [from, to]: a grid's walk then starts from that piece.
    template <class Hit>
    void intersectSegment(const SegmentMath::WatertightSegment& segment, double pad, double from, double to,
                          Hit&& hit) const;

    /// Asks the memory, ahead of time, for what a vertical segment through (x, y) will read of a
    /// grid (the heights of the cell below it), so that a batch of height queries stops waiting
    /// for one cell at a time. A guess from the mean spacing; it reads nothing itself and changes
    /// no result.
    void prefetchVertical(double x, double y) const
    {
        if (!_isGrid) return;
        const double fi = (x - _gridX.front()) * _gridScaleX, fj = (y - _gridY.front()) * _gridScaleY;
        if (!(fi >= 0.0 && fi < double(_gridColumns) && fj >= 0.0 && fj < double(_gridRows))) return;
        const std::size_t i = std::size_t(fi), j = std::size_t(fj), row = std::size_t(_gridColumns) + 1;
        if (_gridHeightsExact)
        {
            const float* z = _gridCells[(j >> 2) * _gridCellColumns + (i >> 2)]._z + 5 * (j & 3) + (i & 3);
            prefetch(z);
            prefetch(z + 6);
            return;
        }
        const vrn::Vec3d* v = _vertices.data() + j * row + i;
        prefetch(v);
        prefetch(v + 1);
        prefetch(v + row);
        prefetch(v + row + 1);
    }

    /// Whether the triangles are a recognised regular grid.
    bool isGrid() const { return _isGrid; }

    /// Whether the segment drops straight down or up through a grid (a height query):
    /// intersectVertical() then finds its hits.
    bool dropsVertically(const SegmentMath::WatertightSegment& segment) const
    {
        return _isGrid && segment.direction()[0] == 0.0 && segment.direction()[1] == 0.0;
    }

    /// intersectSegment() for a segment that dropsVertically(), the same hits in the same order,
    /// each also given the positions of its triangle's vertices: hit(triangle, ratio, u, v, a, b,
    /// c), a, b and c bit for bit the vertices' own, taken from the grid's lines and blocks where
    /// those hold them, so that the caller need not read the vertex array.
    template <class Hit>
    void intersectVertical(const SegmentMath::WatertightSegment& segment, double pad, Hit&& hit) const;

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

    /// For a recognised grid, what a walk from cell to neighbouring cell needs: the column and row
    /// lines (vertex (i, j) is vertex j · columns.size() + i) and the split of every cell (0: a b d
    /// and a d c, 1: a b c and b d c, a and b its lower corners, c above a). False for any other mesh.
    bool getGrid(const std::vector<double>*& columns, const std::vector<double>*& rows,
                 std::uint32_t& split) const
    {
        if (!_isGrid) return false;
        columns = &_gridX;
        rows = &_gridY;
        split = _gridSplit;
        return true;
    }

    /// For a recognised grid: whether its float blocks hold the vertices' heights exactly, and
    /// then, for cell (i, j), where its corners' heights lie in them: a at [0], b at [1], c at
    /// [5], d at [6]. Far less memory to read along a cut than the vertices.
    bool gridHeightsExact() const { return _isGrid && _gridHeightsExact; }
    const float* gridCellHeights(std::uint32_t i, std::uint32_t j) const
    {
        return _gridCells[std::size_t(j >> 2) * _gridCellColumns + (i >> 2)]._z + 5 * (j & 3) + (i & 3);
    }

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
    void intersectGrid(const SegmentMath::WatertightSegment& segment, double pad, double from, double to,
                       Hit&& hit) const;
    /// Tests the two triangles of cell (i, j), calling hit(triangle, ratio, u, v, a, b, c) for each
    /// the segment meets, a, b and c the positions of its vertices.
    template <class Hit>
    void testGridCell(const SegmentMath::WatertightSegment& segment, std::uint32_t i, std::uint32_t j,
                      Hit&& hit) const;
    /// The cells [first, last) of one axis whose lines k and k + 1 hold v between them, widened by
    /// pad: lines[k] - pad <= v <= lines[k + 1] + pad. scale is the axis' cells per unit.
    static void verticalCells(const std::vector<double>& lines, double scale, double v, double pad,
                              std::uint32_t& first, std::uint32_t& last);
    /// Visits the cells of a grid whose blocks pass test(lo, hi), a box as three lows and highs.
    template <class Test, class Leaf> void walkGrid(Test&& test, Leaf&& leaf) const;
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
    /// Visits, in cell order, every cell of a grid that a plane with no z component may cut,
    /// passing over cells wholly outside the bounds: leaf(cell, index of its first vertex, inside),
    /// inside true when the cell lies well within every bound.
    template <class CutsBox, class Leaf>
    void cutGridVertically(const vrn::Plane& plane, const std::vector<vrn::Plane>& bounds, CutsBox&& cutsBox,
                           Leaf&& leaf) const;
    /// Calls leaf(i, j) for every cell (i, j) of the grid that the segment s + d·t, t in [0, 1],
    /// may meet with the cell's box grown by pad (and for some cells it cannot), going down the
    /// pyramid of z ranges only into the blocks whose boxes the segment passes through. The cells
    /// come in no particular order. Only ratios in [from, to] are looked at.
    template <class Leaf>
    void descendGrid(const vrn::Vec3d& s, const vrn::Vec3d& d, double pad, double from, double to,
                     Leaf&& leaf) const;
    /// The rim bits (see Triangle) of the two triangles of cell (i, j).
    void gridRimEdges(std::uint32_t i, std::uint32_t j, std::uint32_t& first, std::uint32_t& second) const;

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
    /// Cells per unit along x and y, from the mean spacing: where a vertical drop's search starts.
    double _gridScaleX = 0.0, _gridScaleY = 0.0;
    std::vector<Triangle> _gridTriangles;
    struct ZRange
    {
        float _min, _max;
    };
    std::vector<std::vector<ZRange>> _gridLevels;
    /// 0: cells split into a b d and a d c, 1: into a b c and b d c (a, b the lower corners).
    std::uint32_t _gridSplit = 0;
    // The same ranges for the segment walk, two levels at a time. For every block of level
    // k = 4, 6, ... (up to one block for the grid) in row-major order, entry k / 2 - 2 holds the
    // ranges of its 4 × 4 sub-blocks of level k - 2 row by row (a sub-block beyond the grid is
    // empty), which the walk judges together.
    struct SubRanges
    {
        float _min[16], _max[16];
    };
    std::vector<std::vector<SubRanges>> _gridBlocks;
    std::vector<std::uint32_t> _gridBlockColumns;
    // The blocks of level 2, 4 × 4 cells, hold the heights of their 5 × 5 corners instead, in
    // float: the walk takes the cells' ranges from them, and the triangle test its heights where
    // they are the vertices' own (_gridHeightsExact); otherwise they are within _gridHeightSlack of
    // those. _cells marks the cells that lie inside the grid.
    struct alignas(64) CellBlock
    {
        float _z[25];
        std::uint32_t _cells;
    };
    std::vector<CellBlock> _gridCells;
    std::uint32_t _gridCellColumns = 0;
    bool _gridHeightsExact = false;
    float _gridHeightSlack = 0.0f;
    // The lines between the sub-blocks of the blocks of level k = 2, 4, ..., entry k / 2 - 1, from
    // the grid's corner in float: four per block and one more.
    std::vector<std::vector<float>> _gridBlockLinesX, _gridBlockLinesY;
};

template <class Hit>
void TriangleBVH::testGridCell(const SegmentMath::WatertightSegment& segment, std::uint32_t i,
                               std::uint32_t j, Hit&& hit) const
{
    // The four corners, projected once for the two triangles; their heights come from the cell's
    // block where those hold them exactly, and the vertices otherwise.
    const std::uint32_t rowLength = _gridColumns + 1;
    const std::uint32_t a = j * rowLength + i;
    double za, zb, zc, zd;
    if (_gridHeightsExact)
    {
        const float* z =
            _gridCells[std::size_t(j >> 2) * _gridCellColumns + (i >> 2)]._z + 5 * (j & 3) + (i & 3);
        za = z[0];
        zb = z[1];
        zc = z[5];
        zd = z[6];
    }
    else
    {
        za = _vertices[a].z();
        zb = _vertices[a + 1].z();
        zc = _vertices[a + rowLength].z();
        zd = _vertices[a + rowLength + 1].z();
    }
    const double x0 = _gridX[i], x1 = _gridX[i + 1], y0 = _gridY[j], y1 = _gridY[j + 1];
    const vrn::Vec3d A(x0, y0, za), B(x1, y0, zb), C(x0, y1, zc), D(x1, y1, zd);
    const SegmentMath::WatertightSegment::Projected pa = segment.project(A), pb = segment.project(B),
                                                    pc = segment.project(C), pd = segment.project(D);
    std::uint32_t rim0 = 0, rim1 = 0;
    if (i == 0 || j == 0 || i + 1 == _gridColumns || j + 1 == _gridRows) gridRimEdges(i, j, rim0, rim1);
    // A hit's triangle is made here rather than read from the grid's list.
    const std::uint32_t first = 2 * (j * _gridColumns + i), c = a + rowLength;
    double t, u, v;
    if (_gridSplit == 0)
    {
        if (segment.intersect(pa, pb, pd, rim0, t, u, v))
            hit(Triangle{{a, a + 1, c + 1}, first, rim0}, t, u, v, A, B, D);
        if (segment.intersect(pa, pd, pc, rim1, t, u, v))
            hit(Triangle{{a, c + 1, c}, first + 1, rim1}, t, u, v, A, D, C);
    }
    else
    {
        if (segment.intersect(pa, pb, pc, rim0, t, u, v))
            hit(Triangle{{a, a + 1, c}, first, rim0}, t, u, v, A, B, C);
        if (segment.intersect(pb, pd, pc, rim1, t, u, v))
            hit(Triangle{{a + 1, c + 1, c}, first + 1, rim1}, t, u, v, B, D, C);
    }
}

inline void TriangleBVH::verticalCells(const std::vector<double>& lines, double scale, double v, double pad,
                                       std::uint32_t& first, std::uint32_t& last)
{
    // The first line at or past v - pad and the first above v + pad, as a binary search would
    // find them: walked a few lines from the line after v's cell, guessed from the mean spacing
    // (exact on the usual evenly spaced grid), before falling back to the search.
    const std::size_t n = lines.size();
    const double lo = v - pad, hi = v + pad;
    const double guess = (v - lines[0]) * scale + 1.0;
    // Most often the widened point lies inside the guessed cell: that cell alone.
    if (guess >= 1.0 && guess < double(n))
    {
        const std::size_t c = std::size_t(guess) - 1;
        if (lines[c] < lo && hi < lines[c + 1])
        {
            first = static_cast<std::uint32_t>(c);
            last = static_cast<std::uint32_t>(c + 1);
            return;
        }
    }
    const std::size_t from = guess >= 0.0 && guess < double(n) ? std::size_t(guess) : guess >= 0.0 ? n : 0;
    auto partition = [&](auto before, auto search) -> std::size_t
    {
        const std::size_t i = walkToPartition(n, from, 4, before);
        return i <= n ? i : std::size_t(search() - lines.begin());
    };
    const std::size_t below = partition([&](std::size_t i) { return lines[i] < lo; },
                                        [&] { return std::lower_bound(lines.begin(), lines.end(), lo); });
    const std::size_t above = partition([&](std::size_t i) { return !(hi < lines[i]); },
                                        [&] { return std::upper_bound(lines.begin(), lines.end(), hi); });
    first = static_cast<std::uint32_t>(below > 0 ? below - 1 : 0);
    last = static_cast<std::uint32_t>(std::min(above, n - 1));
}

template <class Hit>
void TriangleBVH::intersectVertical(const SegmentMath::WatertightSegment& segment, double pad,
                                    Hit&& hit) const
{
    if (!segment.valid()) return;
    // Only the cells around the one point, each widened by the pad like every box.
    const vrn::Vec3d& s = segment.origin();
    std::uint32_t i0, i1, j0, j1;
    verticalCells(_gridX, _gridScaleX, s[0], pad, i0, i1);
    verticalCells(_gridY, _gridScaleY, s[1], pad, j0, j1);
    for (std::uint32_t j = j0; j < j1; ++j)
        for (std::uint32_t i = i0; i < i1; ++i)
            testGridCell(segment, i, j, hit);
}

template <class Hit>
void TriangleBVH::intersectGrid(const SegmentMath::WatertightSegment& segment, double pad, double from,
                                double to, Hit&& hit) const
{
    const std::uint32_t rowLength = _gridColumns + 1;
    auto testCell = [&](std::uint32_t i, std::uint32_t j)
    {
        // The caller reads a hit's vertices for its normal: they are on their way while the cell
        // is tested.
        const std::uint32_t a = j * rowLength + i;
        __builtin_prefetch(&_vertices[a]);
        __builtin_prefetch(&_vertices[a + rowLength]);
        testGridCell(segment, i, j,
                     [&](const Triangle& triangle, double t, double u, double v, const vrn::Vec3d&,
                         const vrn::Vec3d&, const vrn::Vec3d&) { hit(triangle, t, u, v); });
    };
    if (dropsVertically(segment))
    {
        intersectVertical(segment, pad,
                          [&](const Triangle& triangle, double t, double u, double v, const vrn::Vec3d&,
                              const vrn::Vec3d&, const vrn::Vec3d&) { hit(triangle, t, u, v); });
        return;
    }
    descendGrid(segment.origin(), segment.direction(), pad, from, to, testCell);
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
void TriangleBVH::descendGrid(const vrn::Vec3d& s, const vrn::Vec3d& d, double pad, double from, double to,
                              Leaf&& leaf) const
{
    if (_gridBlockLinesX.empty())
    {
        leaf(0, 0);
        return;
    }
    // The segment as a float segment from the grid's corner. One reaching far beyond the grid is
    // first cut to the piece over the grid's box, in double, so that the walk needs the precision
    // of about the grid's own extent only.
    const double origin[3] = {_gridX.front(), _gridY.front(), 0.0};
    const double reach[3] = {_gridX.back() - _gridX.front(), _gridY.back() - _gridY.front(), 0.0};
    double r0 = from, r1 = to;
    if (SegmentMath::extent(d) * (r1 - r0) > 64.0 * (std::max(reach[0], reach[1]) + pad))
    {
        const ZRange& all = _gridLevels.back()[0];
        const double lo[3] = {_gridX.front() - pad, _gridY.front() - pad, double(all._min) - pad};
        const double hi[3] = {_gridX.back() + pad, _gridY.back() + pad, double(all._max) + pad};
        if (!SegmentMath::clipRange(s, s + d, lo, hi, r0, r1)) return;
    }

    // Every box is grown by the pad and by a margin for what the float arithmetic below may round
    // away (the segment's ends and the lines rounded to float, the few operations of each test,
    // each an ulp of the coordinates involved; 16 covers them all), and for the double arithmetic
    // that cut the piece. A block the segment meets is never passed over; the triangle test, on
    // the segment as given, decides.
    constexpr double E = SegmentMath::EPSILON;
    constexpr double U = 0x1p-24;
    constexpr float INF = std::numeric_limits<float>::infinity();
    float start[3], step[3], inv[2], below[2], above[2], margin[3];
    bool flat[2];
    for (int k = 0; k < 3; ++k)
    {
        const double a = s[k] + d[k] * r0 - origin[k], b = s[k] + d[k] * r1 - origin[k];
        start[k] = static_cast<float>(a);
        step[k] = static_cast<float>(b - a);
        margin[k] = static_cast<float>(pad + 16.0 * U * (reach[k] + std::fabs(a) + std::fabs(b - a) + pad) +
                                       8.0 * E * (std::fabs(s[k]) + std::fabs(d[k]) + std::fabs(origin[k])));
    }
    margin[2] += _gridHeightSlack;
    for (int k = 0; k < 2; ++k)
    {
        inv[k] = 1.0f / step[k];
        // Too small a step to divide by: the piece keeps to its line in this axis, within a step
        // the margin takes in.
        flat[k] = !(std::fabs(inv[k]) < INF);
        if (flat[k]) margin[k] += std::fabs(step[k]);
        // A lower line L is met at (L + below) / step, an upper one at (L + above) / step.
        below[k] = -start[k] - margin[k];
        above[k] = margin[k] - start[k];
    }

    // Where each level's blocks and lines are, for the walk's few loads per block.
    struct Level
    {
        const float *linesX, *linesY;
        const SubRanges* ranges;
        std::uint32_t columns;
    };
    Level levels[20];
    const std::size_t numLevels = _gridBlockLinesX.size();
    for (std::size_t k = 0; k < numLevels; ++k)
        levels[k] = Level{_gridBlockLinesX[k].data(), _gridBlockLinesY[k].data(),
                          k > 0 ? _gridBlocks[k - 1].data() : nullptr,
                          k > 0 ? _gridBlockColumns[k - 1] : _gridCellColumns};

    // Blocks by level (0 for the blocks of 4 × 4 cells) and column and row among its blocks.
    struct Block
    {
        std::uint32_t level, bi, bj;
    };
    Block stack[15 * 20 + 1];
    int top = 0;
    stack[top++] = Block{static_cast<std::uint32_t>(numLevels - 1), 0, 0};
    // Blocks of cells wait in a short queue once their data is asked for, so that several are on
    // their way from memory at once before the first is judged; the order of the cells does not
    // matter to the hits.
    constexpr unsigned int QUEUE = 64, AHEAD = 32;
    Block queue[QUEUE];
    unsigned int head = 0, queued = 0;
    auto next = [&](Block& b)
    {
        if (queued > 0 && (queued >= AHEAD || top == 0))
        {
            b = queue[head];
            head = (head + 1) % QUEUE;
            --queued;
            return true;
        }
        if (top == 0) return false;
        b = stack[--top];
        return true;
    };

    // Calls visit(block, pass), pass the bits of the sub-blocks (row by row) the segment may meet,
    // for every block it goes into. The z range of the segment over ratios [t0, t1] is
    // taken at t0 and t1 in the order rising says, so that no ordering is needed per block.
    auto walk = [&](auto rising, auto&& visit)
    {
#if defined(__SSE2__)
        const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
        const __m128 inf = _mm_set1_ps(INF), negInf = _mm_set1_ps(-INF);
        const __m128 startLo = _mm_set1_ps(start[2] - margin[2]), startHi = _mm_set1_ps(start[2] + margin[2]);
        const __m128 rise = _mm_set1_ps(step[2]);
        const __m128 belowX = _mm_set1_ps(below[0]), aboveX = _mm_set1_ps(above[0]),
                     invX = _mm_set1_ps(inv[0]);
        const __m128 belowY = _mm_set1_ps(below[1]), aboveY = _mm_set1_ps(above[1]),
                     invY = _mm_set1_ps(inv[1]);
        // Enter and exit ratios of the four columns (or rows) of sub-blocks an axis splits a block
        // into, from their lower and upper lines; on a flat axis a sub-block is all in or all out.
        auto ratios = [&](bool isFlat, const float* lines, __m128 below, __m128 above, __m128 scale,
                          __m128& enter, __m128& exit)
        {
            __m128 l = _mm_add_ps(_mm_loadu_ps(lines), below);
            __m128 u = _mm_add_ps(_mm_loadu_ps(lines + 1), above);
            if (isFlat)
            {
                const __m128 lm = _mm_cmpge_ps(l, zero), um = _mm_cmpge_ps(u, zero);
                l = _mm_or_ps(_mm_and_ps(lm, inf), _mm_andnot_ps(lm, negInf));
                u = _mm_or_ps(_mm_and_ps(um, inf), _mm_andnot_ps(um, negInf));
            }
            else
            {
                l = _mm_mul_ps(l, scale);
                u = _mm_mul_ps(u, scale);
            }
            enter = _mm_min_ps(l, u);
            exit = _mm_max_ps(l, u);
        };
        Block b;
        while (next(b))
        {
            const Level& level = levels[b.level];
            __m128 enterX, exitX, enterY, exitY;
            ratios(flat[0], level.linesX + 4 * std::size_t(b.bi), belowX, aboveX, invX, enterX, exitX);
            ratios(flat[1], level.linesY + 4 * std::size_t(b.bj), belowY, aboveY, invY, enterY, exitY);
            enterX = _mm_max_ps(enterX, zero);
            exitX = _mm_min_ps(exitX, one);
            auto row = [&](__m128 enterRow, __m128 exitRow, __m128 zMin, __m128 zMax)
            {
                const __m128 t0 = _mm_max_ps(enterX, enterRow), t1 = _mm_min_ps(exitX, exitRow);
                const __m128 low = _mm_add_ps(startLo, _mm_mul_ps(rise, rising ? t0 : t1));
                const __m128 high = _mm_add_ps(startHi, _mm_mul_ps(rise, rising ? t1 : t0));
                const __m128 ok = _mm_and_ps(_mm_cmple_ps(t0, t1),
                                             _mm_and_ps(_mm_cmpge_ps(high, zMin), _mm_cmple_ps(low, zMax)));
                return static_cast<unsigned int>(_mm_movemask_ps(ok));
            };
            const __m128 e0 = _mm_shuffle_ps(enterY, enterY, 0x00), e1 = _mm_shuffle_ps(enterY, enterY, 0x55);
            const __m128 e2 = _mm_shuffle_ps(enterY, enterY, 0xaa), e3 = _mm_shuffle_ps(enterY, enterY, 0xff);
            const __m128 x0 = _mm_shuffle_ps(exitY, exitY, 0x00), x1 = _mm_shuffle_ps(exitY, exitY, 0x55);
            const __m128 x2 = _mm_shuffle_ps(exitY, exitY, 0xaa), x3 = _mm_shuffle_ps(exitY, exitY, 0xff);
            unsigned int pass;
            if (b.level == 0)
            {
                // The cells' ranges from their corners.
                const CellBlock& cells = _gridCells[std::size_t(b.bj) * level.columns + b.bi];
                auto cellRow = [&](int r, __m128 enterRow, __m128 exitRow)
                {
                    const float* z = cells._z + 5 * r;
                    const __m128 a = _mm_loadu_ps(z), p = _mm_loadu_ps(z + 1);
                    const __m128 c = _mm_loadu_ps(z + 5), q = _mm_loadu_ps(z + 6);
                    return row(enterRow, exitRow, _mm_min_ps(_mm_min_ps(a, p), _mm_min_ps(c, q)),
                               _mm_max_ps(_mm_max_ps(a, p), _mm_max_ps(c, q)));
                };
                pass = (cellRow(0, e0, x0) | cellRow(1, e1, x1) << 4 | cellRow(2, e2, x2) << 8 |
                        cellRow(3, e3, x3) << 12) &
                       cells._cells;
            }
            else
            {
                const SubRanges& r = level.ranges[std::size_t(b.bj) * level.columns + b.bi];
                pass = row(e0, x0, _mm_loadu_ps(r._min), _mm_loadu_ps(r._max)) |
                       row(e1, x1, _mm_loadu_ps(r._min + 4), _mm_loadu_ps(r._max + 4)) << 4 |
                       row(e2, x2, _mm_loadu_ps(r._min + 8), _mm_loadu_ps(r._max + 8)) << 8 |
                       row(e3, x3, _mm_loadu_ps(r._min + 12), _mm_loadu_ps(r._max + 12)) << 12;
            }
            visit(b, pass);
        }
#else
        Block b;
        while (next(b))
        {
            const Level& level = levels[b.level];
            float enter[2][4], exit[2][4];
            const float* lines[2] = {level.linesX + 4 * std::size_t(b.bi),
                                     level.linesY + 4 * std::size_t(b.bj)};
            for (int k = 0; k < 2; ++k)
                for (int c = 0; c < 4; ++c)
                {
                    float l = lines[k][c] + below[k], u = lines[k][c + 1] + above[k];
                    if (flat[k])
                    {
                        l = l >= 0.0f ? INF : -INF;
                        u = u >= 0.0f ? INF : -INF;
                    }
                    else
                    {
                        l *= inv[k];
                        u *= inv[k];
                    }
                    enter[k][c] = std::min(l, u);
                    exit[k][c] = std::max(l, u);
                }
            const CellBlock* cells =
                b.level == 0 ? &_gridCells[std::size_t(b.bj) * level.columns + b.bi] : nullptr;
            const SubRanges* ranges =
                b.level == 0 ? nullptr : &level.ranges[std::size_t(b.bj) * level.columns + b.bi];
            unsigned int pass = 0;
            for (unsigned int c = 0; c < 16; ++c)
            {
                float zMin, zMax;
                if (cells)
                {
                    const float* z = cells->_z + 5 * (c >> 2) + (c & 3);
                    zMin = std::min(std::min(z[0], z[1]), std::min(z[5], z[6]));
                    zMax = std::max(std::max(z[0], z[1]), std::max(z[5], z[6]));
                }
                else
                {
                    zMin = ranges->_min[c];
                    zMax = ranges->_max[c];
                }
                const float t0 = std::max(std::max(enter[0][c & 3], enter[1][c >> 2]), 0.0f);
                const float t1 = std::min(std::min(exit[0][c & 3], exit[1][c >> 2]), 1.0f);
                const float z0 = step[2] * (rising ? t0 : t1), z1 = step[2] * (rising ? t1 : t0);
                if (t0 <= t1 && start[2] + margin[2] + z1 >= zMin && start[2] - margin[2] + z0 <= zMax)
                    pass |= 1u << c;
            }
            if (cells) pass &= cells->_cells;
            visit(b, pass);
        }
#endif
    };

    struct Cell
    {
        std::uint32_t i, j;
    };
    constexpr unsigned int CELLS = 16;
    Cell cellQueue[CELLS];
    unsigned int numCells = 0;
    auto flushCells = [&]
    {
        for (unsigned int k = 0; k < numCells; ++k)
            leaf(cellQueue[k].i, cellQueue[k].j);
        numCells = 0;
    };
    auto visit = [&](const Block& b, unsigned int pass)
    {
        while (pass != 0)
        {
            const unsigned int c = static_cast<unsigned int>(__builtin_ctz(pass));
            pass &= pass - 1;
            const std::uint32_t ci = 4 * b.bi + (c & 3), cj = 4 * b.bj + (c >> 2);
            if (b.level == 0)
            {
                // Cells to test wait too, their vertices on the way for the caller to read on a
                // hit.
                const std::size_t a = std::size_t(cj) * (_gridColumns + 1) + ci;
                __builtin_prefetch(&_vertices[a]);
                __builtin_prefetch(&_vertices[a + _gridColumns + 1]);
                cellQueue[numCells++] = Cell{ci, cj};
                if (numCells == CELLS) flushCells();
                continue;
            }
            // The sub-blocks' own data, fetched together while the walk goes on.
            const Level& below = levels[b.level - 1];
            const char* data;
            if (b.level == 1)
            {
                queue[(head + queued++) % QUEUE] = Block{0, ci, cj};
                data = reinterpret_cast<const char*>(&_gridCells[std::size_t(cj) * below.columns + ci]);
            }
            else
            {
                stack[top++] = Block{b.level - 1, ci, cj};
                data = reinterpret_cast<const char*>(&below.ranges[std::size_t(cj) * below.columns + ci]);
            }
            __builtin_prefetch(data);
            __builtin_prefetch(data + 64);
        }
    };
    if (step[2] >= 0.0f)
        walk(std::true_type(), visit);
    else
        walk(std::false_type(), visit);
    flushCells();
}

template <class Hit>
void TriangleBVH::intersectSegment(const SegmentMath::WatertightSegment& segment, double pad, double from,
                                   double to, Hit&& hit) const
{
    if (!segment.valid()) return;
    if (_isGrid)
    {
        intersectGrid(segment, pad, from, to, hit);
        return;
    }
    _tree.intersectSegment(segment, pad, _vertices.data(), _triangles.data(), hit);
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
    _tree.visit([&](const double lo[3], const double hi[3]) { return cutsBox(lo, hi); },
                [&](std::uint32_t first, std::uint32_t count)
                {
                    for (std::uint32_t i = first; i < first + count; ++i)
                        candidate(_triangles[i]);
                });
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
