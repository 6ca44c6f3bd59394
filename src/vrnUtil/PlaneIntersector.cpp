#include <vrnUtil/PlaneIntersector.h>

#include "Implementation/Prefetch.h"
#include "Implementation/TriangleBVH.h"

#include <vrnUtil/IntersectionVisitor.h>

#include <vrn/Geometry.h>
#include <vrn/TriangleFunctor.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>

namespace vrnUtil
{

namespace PlaneIntersectorUtils
{

// Points of the cut are named by what they come from, so that the pieces of neighbouring
// triangles meet exactly: a vertex on the plane, an edge crossing it (by its two vertices), or a
// point where the polytope clipped a piece (numbered, never shared).
inline std::uint64_t vertexKey(std::uint32_t v)
{
    return (static_cast<std::uint64_t>(v) << 32) | v;
}

inline std::uint64_t edgeKey(std::uint32_t a, std::uint32_t b)
{
    if (a > b) std::swap(a, b);
    return (static_cast<std::uint64_t>(a) << 32) | b;
}

inline std::uint64_t clippedKey(std::uint32_t n)
{
    return (static_cast<std::uint64_t>(0xffffffffu) << 32) | n;
}

/// Numbers the keys of one cut in the order they are first seen. Open addressing in one array
/// kept between cuts: emptied by moving to a new generation, so a cut pays for the keys it uses,
/// not for the largest cut the thread has seen.
class KeyNumbers
{
public:
    void clear()
    {
        _size = 0;
        if (++_generation == 0)
        {
            // Once in 2^32 cuts the stamps wrap round and must be wiped.
            for (Slot& slot : _slots)
                slot._generation = 0;
            _generation = 1;
        }
    }

    /// The key's number, or next when the key is new (which it then gets); inserted tells which.
    std::uint32_t find(std::uint64_t key, std::uint32_t next, bool& inserted)
    {
        if (2 * (_size + 1) > _slots.size()) grow();
        const std::size_t mask = _slots.size() - 1;
        for (std::size_t i = hash(key) & mask;; i = (i + 1) & mask)
        {
            Slot& slot = _slots[i];
            if (slot._generation != _generation)
            {
                slot = Slot{key, next, _generation};
                ++_size;
                inserted = true;
                return next;
            }
            if (slot._key == key)
            {
                inserted = false;
                return slot._value;
            }
        }
    }

private:
    struct Slot
    {
        std::uint64_t _key;
        std::uint32_t _value;
        std::uint32_t _generation;
    };

    static std::size_t hash(std::uint64_t key)
    {
        key ^= key >> 29;
        key *= 0xbf58476d1ce4e5b9ull;
        key ^= key >> 32;
        return static_cast<std::size_t>(key);
    }

    void grow()
    {
        std::vector<Slot> old;
        old.swap(_slots);
        _slots.assign(std::max<std::size_t>(64, 2 * old.size()), Slot{0, 0, 0});
        const std::uint32_t generation = _generation;
        _generation = 1;
        _size = 0;
        const std::size_t mask = _slots.size() - 1;
        for (const Slot& slot : old)
        {
            if (slot._generation != generation) continue;
            std::size_t i = hash(slot._key) & mask;
            while (_slots[i]._generation == _generation)
                i = (i + 1) & mask;
            _slots[i] = Slot{slot._key, slot._value, _generation};
            ++_size;
        }
    }

    std::vector<Slot> _slots;
    std::size_t _size = 0;
    std::uint32_t _generation = 1;
};

/// Clips the piece from a to b to each bound in turn, moving the ends that lie outside; false when
/// a bound keeps none of it. Either end may be the one outside: the same arithmetic moves it.
bool clipPiece(const vrn::Polytope::PlaneList& bounds, vrn::Vec3d& a, vrn::Vec3d& b, bool& clippedA,
               bool& clippedB)
{
    for (const vrn::Plane& bound : bounds)
    {
        const double da = bound.distance(a);
        const double db = bound.distance(b);
        if (da < 0.0 && db < 0.0) return false;
        if (da < 0.0)
        {
            a = a + (b - a) * (da / (da - db));
            clippedA = true;
        }
        else if (db < 0.0)
        {
            b = b + (a - b) * (db / (db - da));
            clippedB = true;
        }
    }
    return true;
}

/// Collects the pieces of one drawable's cut and joins them into polylines.
class Cutter
{
public:
    void begin(const vrn::Plane& plane, const vrn::Polytope& polytope)
    {
        _plane = plane;
        _bounds = &polytope.getPlaneList();
        _nodeOf.clear();
        _points.clear();
        _edges.clear();
        _planeEdges.clear();
        _line.clear();
        _links.clear();
        _junctions = false;
        _numClipped = 0;
    }

    /// With clip false the triangle is known to lie well inside the bounds.
    void addTriangle(const vrn::Vec3d* v, std::uint32_t i0, std::uint32_t i1, std::uint32_t i2,
                     bool clip = true)
    {
        const double d0 = _plane.distance(v[i0]), d1 = _plane.distance(v[i1]), d2 = _plane.distance(v[i2]);
        // Most triangles handed in lie wholly on one side.
        if ((d0 > 0.0 && d1 > 0.0 && d2 > 0.0) || (d0 < 0.0 && d1 < 0.0 && d2 < 0.0)) return;

        const std::uint32_t idx[3] = {i0, i1, i2};
        const double d[3] = {d0, d1, d2};
        // The edge from vertex k to the next, where it crosses the plane: interpolated from the
        // lower index, so both triangles of the edge get the same point.
        auto crossing = [&](int k, std::uint64_t& key, vrn::Vec3d& point)
        {
            int lo = k, hi = k == 2 ? 0 : k + 1;
            if (idx[lo] > idx[hi]) std::swap(lo, hi);
            const double t = d[lo] / (d[lo] - d[hi]);
            key = edgeKey(idx[lo], idx[hi]);
            point = v[idx[lo]] + (v[idx[hi]] - v[idx[lo]]) * t;
        };
        if (d0 != 0.0 && d1 != 0.0 && d2 != 0.0)
        {
            // No vertex on the plane: one lies alone on its side, and the two edges from it cross,
            // taken in edge order.
            const bool s0 = d0 > 0.0, s1 = d1 > 0.0, s2 = d2 > 0.0;
            const int first = s0 != s1 ? 0 : 1;
            const int second = first == 0 && s1 != s2 ? 1 : 2;
            std::uint64_t keyA, keyB;
            vrn::Vec3d a, b;
            crossing(first, keyA, a);
            crossing(second, keyB, b);
            addPiece(keyA, a, keyB, b, clip);
            return;
        }

        int side[3];
        int zeros = 0, above = 0, below = 0;
        for (int k = 0; k < 3; ++k)
        {
            side[k] = d[k] > 0.0 ? 1 : (d[k] < 0.0 ? -1 : 0);
            zeros += side[k] == 0;
            above += side[k] > 0;
            below += side[k] < 0;
        }
        if (zeros == 3) return;
        if (zeros == 2)
        {
            // An edge in the plane: taken from the triangle above it only, and once.
            if (above == 0) return;
            int a = -1, b = -1;
            for (int k = 0; k < 3; ++k)
                if (side[k] == 0) (a < 0 ? a : b) = k;
            bool first;
            _planeEdges.find(edgeKey(idx[a], idx[b]), 0, first);
            if (!first) return;
            vrn::Vec3d pa = v[idx[a]], pb = v[idx[b]];
            addPiece(vertexKey(idx[a]), pa, vertexKey(idx[b]), pb, clip);
            return;
        }
        if (above == 0 || below == 0) return; // touches at most a vertex

        std::uint64_t keys[2];
        vrn::Vec3d points[2];
        int n = 0;
        if (zeros == 1)
        {
            for (int k = 0; k < 3; ++k)
            {
                if (side[k] == 0)
                {
                    keys[n] = vertexKey(idx[k]);
                    points[n++] = v[idx[k]];
                }
            }
        }
        for (int k = 0; k < 3 && n < 2; ++k)
        {
            const int l = k == 2 ? 0 : k + 1;
            if (side[k] * side[l] >= 0) continue;
            crossing(k, keys[n], points[n]);
            ++n;
        }
        if (n == 2) addPiece(keys[0], points[0], keys[1], points[1], clip);
    }

    /// The joined polylines, each a run of points; closed ones end on their first point.
    void finish(std::vector<std::vector<vrn::Vec3d>>& polylines)
    {
        polylines.clear();
        const std::uint32_t numNodes = static_cast<std::uint32_t>(_points.size());
        if (_edges.empty()) return;

        // Every node's edges in the order they were added: kept two to a node as they come,
        // regathered when some node joins more than two.
        const std::uint32_t* adjacent = nullptr;
        const std::uint32_t* offsets = nullptr;
        if (_junctions)
        {
            _offsets.assign(numNodes + 1, 0);
            for (const auto& e : _edges)
            {
                ++_offsets[e.first + 1];
                ++_offsets[e.second + 1];
            }
            for (std::uint32_t i = 0; i < numNodes; ++i)
                _offsets[i + 1] += _offsets[i];
            _adjacent.assign(_offsets[numNodes], 0);
            _fill.assign(_offsets.begin(), _offsets.end() - 1);
            for (std::uint32_t e = 0; e < _edges.size(); ++e)
            {
                _adjacent[_fill[_edges[e].first]++] = e;
                _adjacent[_fill[_edges[e].second]++] = e;
            }
            adjacent = _adjacent.data();
            offsets = _offsets.data();
        }
        // A node's edges as a run: in the regathered list, or the node's own two.
        auto firstOf = [&](std::uint32_t node)
        { return offsets ? adjacent + offsets[node] : _links[node]._edges; };
        auto endOf = [&](std::uint32_t node)
        { return offsets ? adjacent + offsets[node + 1] : _links[node]._edges + _links[node]._degree; };
        auto degree = [&](std::uint32_t node) { return _links[node]._degree; };
        _used.assign(_edges.size(), 0);

        auto walk = [&](std::uint32_t start)
        {
            std::vector<vrn::Vec3d>& line = _line;
            line.clear();
            line.push_back(_points[start]);
            std::uint32_t current = start;
            for (;;)
            {
                std::uint32_t next = ~0u;
                for (const std::uint32_t *a = firstOf(current), *end = endOf(current); a < end; ++a)
                {
                    const std::uint32_t e = *a;
                    if (_used[e]) continue;
                    _used[e] = 1;
                    next = _edges[e].first == current ? _edges[e].second : _edges[e].first;
                    break;
                }
                if (next == ~0u) break;
                line.push_back(_points[next]);
                current = next;
                if (current == start || degree(current) != 2) break;
            }
            // Copied out at its own size; the scratch run keeps its room for the next line.
            if (line.size() > 1) polylines.emplace_back(line.begin(), line.end());
        };

        // Open ends and junctions first, so every open cut is walked from one of its ends.
        for (std::uint32_t node = 0; node < numNodes; ++node)
        {
            if (degree(node) == 2) continue;
            for (const std::uint32_t *a = firstOf(node), *end = endOf(node); a < end; ++a)
                if (!_used[*a]) walk(node);
        }
        // What is left are closed loops.
        for (std::uint32_t e = 0; e < _edges.size(); ++e)
            if (!_used[e]) walk(_edges[e].first);
    }

private:
    /// Clips the piece from a to b (both changed where clipped) and adds what is left.
    void addPiece(std::uint64_t keyA, vrn::Vec3d& a, std::uint64_t keyB, vrn::Vec3d& b, bool clip)
    {
        if (clip)
        {
            bool clippedA = false, clippedB = false;
            if (!clipPiece(*_bounds, a, b, clippedA, clippedB)) return;
            if (clippedA) keyA = clippedKey(_numClipped++);
            if (clippedB) keyB = clippedKey(_numClipped++);
        }
        const std::uint32_t na = node(keyA, a);
        const std::uint32_t nb = node(keyB, b);
        if (na == nb) return;
        const std::uint32_t e = static_cast<std::uint32_t>(_edges.size());
        _edges.emplace_back(na, nb);
        link(na, e);
        link(nb, e);
    }

    std::uint32_t node(std::uint64_t key, const vrn::Vec3d& p)
    {
        bool inserted;
        const std::uint32_t n = _nodeOf.find(key, static_cast<std::uint32_t>(_points.size()), inserted);
        if (inserted)
        {
            _points.push_back(p);
            _links.push_back(Links{0, {0, 0}});
        }
        return n;
    }

    void link(std::uint32_t node, std::uint32_t edge)
    {
        Links& links = _links[node];
        if (links._degree < 2)
            links._edges[links._degree] = edge;
        else
            _junctions = true;
        ++links._degree;
    }

    vrn::Plane _plane;
    const vrn::Polytope::PlaneList* _bounds = nullptr;
    KeyNumbers _nodeOf;
    KeyNumbers _planeEdges;
    std::vector<vrn::Vec3d> _points, _line;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> _edges;
    /// Per node: how many edges it joins, and the first two of them.
    struct Links
    {
        std::uint32_t _degree;
        std::uint32_t _edges[2];
    };
    std::vector<Links> _links;
    bool _junctions = false;
    std::uint32_t _numClipped = 0;
    std::vector<std::uint32_t> _offsets, _fill, _adjacent;
    std::vector<std::uint8_t> _used;
};

/// The cut of a regular grid by a vertical plane, found by stepping along the line from each cut
/// triangle to the neighbour across the edge the cut leaves it by, so that each edge's crossing is
/// computed once and the polyline comes out in order, with no table of points to join.
///
/// It gives the very polyline the Cutter gives for the same triangles: the same crossing
/// arithmetic (from the edge's lower vertex), the same clipping, and the same direction (from the
/// end whose cell comes first in cell order, where the Cutter's join starts). It stands back,
/// returning false, wherever the cut might not be one clean run of crossings: a vertex on or
/// within rounding of the plane, a crossing within rounding of a bound, a bound that is not
/// vertical, a cut within one cell, or a line that misses the grid. The Cutter then does the work.
class GridLineCut
{
public:
    bool cut(const TriangleBVH& bvh, const vrn::Plane& plane, const vrn::Polytope::PlaneList& bounds,
             std::vector<vrn::Vec3d>& polyline)
    {
        const std::vector<double>* columns = nullptr;
        const std::vector<double>* rows = nullptr;
        if (!bvh.getGrid(columns, rows, _split)) return false;
        if (bounds.size() > MAX_BOUNDS) return false;
        const std::vector<double>& X = *columns;
        const std::vector<double>& Y = *rows;
        _columns = std::int64_t(X.size()) - 1;
        _rows = std::int64_t(Y.size()) - 1;
        _rowLength = X.size();
        _vertices = bvh.getVertices().data();
        _blocks = bvh.gridHeightsExact() ? &bvh : nullptr;
        _X = columns;
        _Y = rows;
        _lastCorner = bvh.getVertices().size() - _rowLength - 2;
        _spacingX = (X.back() - X.front()) / double(_columns);
        _spacingY = (Y.back() - Y.front()) / double(_rows);
        _plane = &plane;
        _bounds = &bounds;

        const double nx = plane[0], ny = plane[1], w = plane[3];
        const double nn = nx * nx + ny * ny;
        if (plane[2] != 0.0 || !(nn > 0.0) || !std::isfinite(nn) || !std::isfinite(w)) return false;
        const double xMax = std::max(std::fabs(X.front()), std::fabs(X.back()));
        const double yMax = std::max(std::fabs(Y.front()), std::fabs(Y.back()));
        // Far above the rounding of a distance, far below any spacing worth cutting.
        _planeSlack = 1e-12 * (std::fabs(nx) * xMax + std::fabs(ny) * yMax + std::fabs(w));
        for (std::size_t k = 0; k < bounds.size(); ++k)
        {
            const vrn::Plane& bound = bounds[k];
            if (bound[2] != 0.0 || !std::isfinite(bound[0]) || !std::isfinite(bound[1]) ||
                !std::isfinite(bound[3]))
                return false;
            _boundSlack[k] =
                1e-12 * (std::fabs(bound[0]) * xMax + std::fabs(bound[1]) * yMax + std::fabs(bound[3]));
        }

        // A point of the line well inside the grid and the bounds, to start from.
        const double p0x = -w * nx / nn, p0y = -w * ny / nn, ux = -ny, uy = nx;
        double t0 = -std::numeric_limits<double>::infinity(), t1 = std::numeric_limits<double>::infinity();
        auto keep = [&](double a, double c)
        {
            // a·t + c >= 0
            if (a > 0.0)
                t0 = std::max(t0, -c / a);
            else if (a < 0.0)
                t1 = std::min(t1, -c / a);
            else if (!(c >= 0.0))
                t1 = -std::numeric_limits<double>::infinity();
        };
        keep(ux, p0x - X.front());
        keep(-ux, X.back() - p0x);
        keep(uy, p0y - Y.front());
        keep(-uy, Y.back() - p0y);
        for (const vrn::Plane& bound : bounds)
            keep(bound[0] * ux + bound[1] * uy, bound[0] * p0x + bound[1] * p0y + bound[3]);
        if (!(t0 < t1) || !std::isfinite(t0) || !std::isfinite(t1)) return false;
        // Where along the line every bound keeps a point by far more than its slack, so that the
        // walk tells such points by their place on the line alone.
        _lineX = p0x;
        _lineY = p0y;
        _lineUX = ux / std::sqrt(nn);
        _lineUY = uy / std::sqrt(nn);
        _clearFrom = -std::numeric_limits<double>::infinity();
        _clearTo = std::numeric_limits<double>::infinity();
        for (std::size_t k = 0; k < bounds.size(); ++k)
        {
            const vrn::Plane& bound = bounds[k];
            const double a = bound[0] * _lineUX + bound[1] * _lineUY;
            const double c = bound[0] * p0x + bound[1] * p0y + bound[3];
            const double clear = 1e6 * _boundSlack[k];
            // a·s + c > clear
            if (a > 0.0)
                _clearFrom = std::max(_clearFrom, (clear - c) / a);
            else if (a < 0.0)
                _clearTo = std::min(_clearTo, (clear - c) / a);
            else if (!(c > clear))
                _clearTo = -std::numeric_limits<double>::infinity();
        }
        const double tm = 0.5 * (t0 + t1);
        const double px = p0x + ux * tm, py = p0y + uy * tm;
        auto locate = [](const std::vector<double>& lines, double v)
        {
            const std::int64_t last = std::int64_t(lines.size()) - 2;
            const std::int64_t k = (std::upper_bound(lines.begin(), lines.end(), v) - lines.begin()) - 1;
            return std::min(std::max<std::int64_t>(k, 0), last);
        };
        Cell start;
        if (!load(locate(X, px), locate(Y, py), start)) return false;
        int startTriangle = -1;
        for (int t = 0; t < 2 && startTriangle < 0; ++t)
            if (crosses(start, EDGES[_split][t][0]) || crosses(start, EDGES[_split][t][1])) startTriangle = t;
        if (startTriangle < 0) return false;
        int startEdges[2], numStartEdges = 0;
        for (int k = 0; k < 3; ++k)
            if (crosses(start, EDGES[_split][startTriangle][k]))
                startEdges[numStartEdges++] = EDGES[_split][startTriangle][k];
        if (numStartEdges != 2) return false;

        // Out from the start triangle both ways; each way ends at the rim or where a bound clips it.
        // Room for the longest walk a line can make across the grid, kept between cuts.
        const std::size_t room = std::size_t(2 * (_columns + _rows) + 16);
        for (Crossings* crossings : {&_backward, &_forward})
        {
            if (crossings->_points.size() < room) crossings->_points.resize(room);
            crossings->_count = 0;
        }
        std::int64_t backwardEnd, forwardEnd;
        if (!walk(start, startTriangle, startEdges[1], startEdges[0], _backward, backwardEnd) ||
            !walk(start, startTriangle, startEdges[0], startEdges[1], _forward, forwardEnd))
            return false;
        if (backwardEnd == forwardEnd) return false;

        const Crossings& head = backwardEnd < forwardEnd ? _backward : _forward;
        const Crossings& tail = backwardEnd < forwardEnd ? _forward : _backward;
        const vrn::Vec3d* headPoints = head._points.data();
        const vrn::Vec3d* tailPoints = tail._points.data();
        polyline.clear();
        polyline.reserve(head._count + tail._count);
        polyline.insert(polyline.end(), std::make_reverse_iterator(headPoints + head._count),
                        std::make_reverse_iterator(headPoints));
        polyline.insert(polyline.end(), tailPoints, tailPoints + tail._count);
        return true;
    }

private:
    static constexpr std::size_t MAX_BOUNDS = 8;
    static constexpr double AHEAD = 12.0;
    // A cell's corners a, b (lower row) and c, d (upper row), and its edges as pairs of corners,
    // the lower-numbered vertex first.
    enum Edge
    {
        BOTTOM,
        RIGHT,
        TOP,
        LEFT,
        DIAGONAL
    };
    static constexpr int EDGES[2][2][3] = {{{BOTTOM, RIGHT, DIAGONAL}, {TOP, LEFT, DIAGONAL}},
                                           {{BOTTOM, LEFT, DIAGONAL}, {RIGHT, TOP, DIAGONAL}}};
    static constexpr int ENDS[2][5][2] = {{{0, 1}, {1, 3}, {2, 3}, {0, 2}, {0, 3}},
                                          {{0, 1}, {1, 3}, {2, 3}, {0, 2}, {1, 2}}};

    struct Cell
    {
        std::int64_t i, j;
        std::size_t corner[4];
        double z[4];
        double d[4];
    };

    // Corner k (a, b, c, d) of a cell in its block of heights.
    static constexpr int IN_BLOCK[4] = {0, 1, 5, 6};

    /// The cell's corner heights that reads names: from the grid's float blocks where those hold
    /// them exactly, else from the vertices.
    template <std::size_t N> void readHeights(Cell& cell, const int (&reads)[N]) const
    {
        if (_blocks)
        {
            const float* z = _blocks->gridCellHeights(std::uint32_t(cell.i), std::uint32_t(cell.j));
            for (int k : reads)
                cell.z[k] = double(z[IN_BLOCK[k]]);
        }
        else
        {
            for (int k : reads)
                cell.z[k] = _vertices[cell.corner[k]].z();
        }
    }

    /// A corner's position: the grid's lines hold the vertices' own x and y.
    vrn::Vec3d position(const Cell& cell, int k) const
    {
        return vrn::Vec3d((*_X)[std::size_t(cell.i + (k & 1))], (*_Y)[std::size_t(cell.j + (k >> 1))],
                          cell.z[k]);
    }

    bool load(std::int64_t i, std::int64_t j, Cell& cell) const
    {
        cell.i = i;
        cell.j = j;
        const std::size_t a = std::size_t(j) * _rowLength + std::size_t(i);
        cell.corner[0] = a;
        cell.corner[1] = a + 1;
        cell.corner[2] = a + _rowLength;
        cell.corner[3] = a + _rowLength + 1;
        static constexpr int ALL[4] = {0, 1, 2, 3};
        readHeights(cell, ALL);
        bool clear = true;
        for (int k = 0; k < 4; ++k)
        {
            cell.d[k] = _plane->distance(position(cell, k));
            clear = clear && std::fabs(cell.d[k]) > _planeSlack;
        }
        return clear;
    }

    /// Moves to the cell across one of the cell's sides: the two corners they share keep their
    /// distances, the other two are read. Asks on the way for the corners of the cell ahead (a
    /// vertex offset).
    bool move(Cell& cell, int side, std::ptrdiff_t ahead, std::int64_t aheadI, std::int64_t aheadJ) const
    {
        // Per side (bottom, right, top, left): the corners kept, as (new, old), and those read.
        static constexpr int KEEP[4][2][2] = {
            {{2, 0}, {3, 1}}, {{0, 1}, {2, 3}}, {{0, 2}, {1, 3}}, {{1, 0}, {3, 2}}};
        static constexpr int READ[4][2] = {{0, 1}, {1, 3}, {2, 3}, {0, 2}};
        const std::ptrdiff_t row = std::ptrdiff_t(_rowLength);
        const std::ptrdiff_t shift = side == BOTTOM ? -row : side == RIGHT ? 1 : side == TOP ? row : -1;
        cell.i += side == RIGHT ? 1 : side == LEFT ? -1 : 0;
        cell.j += side == TOP ? 1 : side == BOTTOM ? -1 : 0;
        for (std::size_t& corner : cell.corner)
            corner = std::size_t(std::ptrdiff_t(corner) + shift);
        if (ahead != 0 && _blocks)
        {
            // Rows of a large grid lie far apart in memory; a straight line reaches the cell
            // some way ahead soon, so its corners are fetched while the cells between are cut.
            const float* z = _blocks->gridCellHeights(
                std::uint32_t(std::min(std::max<std::int64_t>(cell.i + aheadI, 0), _columns - 1)),
                std::uint32_t(std::min(std::max<std::int64_t>(cell.j + aheadJ, 0), _rows - 1)));
            prefetch(z);
            prefetch(z + 6);
        }
        else if (ahead != 0)
        {
            const std::ptrdiff_t far =
                std::min(std::max<std::ptrdiff_t>(std::ptrdiff_t(cell.corner[0]) + ahead, 0),
                         std::ptrdiff_t(_lastCorner));
            prefetch(_vertices + far);
            prefetch(_vertices + far + 1);
            prefetch(_vertices + far + row);
            prefetch(_vertices + far + row + 1);
        }
        for (const auto& keep : KEEP[side])
        {
            cell.z[keep[0]] = cell.z[keep[1]];
            cell.d[keep[0]] = cell.d[keep[1]];
        }
        readHeights(cell, READ[side]);
        bool clear = true;
        for (int k : READ[side])
        {
            cell.d[k] = _plane->distance(position(cell, k));
            clear = clear && std::fabs(cell.d[k]) > _planeSlack;
        }
        return clear;
    }

    bool crosses(const Cell& cell, int edge) const
    {
        return _split == 0 ? crossesIn<0>(cell, edge) : crossesIn<1>(cell, edge);
    }

    // In a grid of one split, known where it is compiled: the walk's table reads fold away.
    template <int Split> bool crossesIn(const Cell& cell, int edge) const
    {
        const int* ends = ENDS[Split][edge];
        return (cell.d[ends[0]] > 0.0) != (cell.d[ends[1]] > 0.0);
    }

    /// Where the edge crosses the plane, as the Cutter finds it.
    template <int Split> vrn::Vec3d crossing(const Cell& cell, int edge) const
    {
        const int lo = ENDS[Split][edge][0], hi = ENDS[Split][edge][1];
        const double t = cell.d[lo] / (cell.d[lo] - cell.d[hi]);
        const vrn::Vec3d a = position(cell, lo);
        const vrn::Vec3d b = position(cell, hi);
        return a + (b - a) * t;
    }

    /// Whether the point lies clearly inside every bound (1), clearly outside one (-1), or too
    /// near one to tell (0).
    int side(const vrn::Vec3d& p) const
    {
        const double along = (p.x() - _lineX) * _lineUX + (p.y() - _lineY) * _lineUY;
        if (along > _clearFrom && along < _clearTo) return 1;
        int result = 1;
        for (std::size_t k = 0; k < _bounds->size(); ++k)
        {
            const double distance = (*_bounds)[k].distance(p);
            if (distance > _boundSlack[k]) continue;
            if (!(distance < -_boundSlack[k])) return 0;
            result = -1;
        }
        return result;
    }

    /// From the start triangle, left by exit and entered by entry: adds the crossings in order,
    /// the first on exit itself, and gives the cell index of the last triangle cut.
    /// The crossings one walk found, in order, in a run kept at the size of the longest walk.
    struct Crossings
    {
        std::vector<vrn::Vec3d> _points;
        std::size_t _count = 0;

        void add(const vrn::Vec3d& p)
        {
            // Element by element: a point copied whole from where it was just written stalls.
            _points[_count++].set(p.x(), p.y(), p.z());
        }
    };

    bool walk(const Cell& startCell, int triangle, int entry, int exit, Crossings& out,
              std::int64_t& endCell) const
    {
        return _split == 0 ? walkIn<0>(startCell, triangle, entry, exit, out, endCell)
                           : walkIn<1>(startCell, triangle, entry, exit, out, endCell);
    }

    template <int Split>
    bool walkIn(const Cell& startCell, int triangle, int entry, int exit, Crossings& out,
                std::int64_t& endCell) const
    {
        Cell cell = startCell;
        vrn::Vec3d previous = crossing<Split>(cell, entry);
        if (side(previous) != 1) return false;
        vrn::Vec3d point = crossing<Split>(cell, exit);
        // The cell about AHEAD cells further along the line, as a vertex offset from this one.
        std::ptrdiff_t ahead = 0;
        std::int64_t aheadI = 0, aheadJ = 0;
        {
            const double ex = (point.x() - previous.x()) / _spacingX,
                         ey = (point.y() - previous.y()) / _spacingY;
            const double length = std::fabs(ex) + std::fabs(ey);
            if (length > 0.0 && std::isfinite(length))
            {
                aheadI = std::lround(AHEAD * ex / length);
                aheadJ = std::lround(AHEAD * ey / length);
                ahead = std::ptrdiff_t(aheadJ) * std::ptrdiff_t(_rowLength) + std::ptrdiff_t(aheadI);
            }
        }
        // A straight line passes each cell once: more steps than that mean the signs disagree.
        std::int64_t budget = 2 * (_columns + _rows) + 8;
        for (;;)
        {
            const int where = side(point);
            if (where == 0) return false;
            if (where < 0)
            {
                bool clippedA = false, clippedB = false;
                if (!clipPiece(*_bounds, previous, point, clippedA, clippedB) || clippedA || !clippedB)
                    return false;
                out.add(point);
                endCell = cell.j * _columns + cell.i;
                return true;
            }
            if (--budget < 0) return false;
            out.add(point);

            // Across the exit edge, into the triangle beyond it, and out by the one of its other
            // two edges that the cut leaves by: with no corner on the plane and the entry
            // crossing, exactly one of them does.
            bool left;
            switch (exit)
            {
            case BOTTOM:
                if (cell.j == 0) return rim(cell, endCell);
                if (!move(cell, BOTTOM, ahead, aheadI, aheadJ)) return false;
                triangle = 1;
                left = leave<Split, 1, TOP>(cell, exit);
                break;
            case TOP:
                if (cell.j + 1 == _rows) return rim(cell, endCell);
                if (!move(cell, TOP, ahead, aheadI, aheadJ)) return false;
                triangle = 0;
                left = leave<Split, 0, BOTTOM>(cell, exit);
                break;
            case LEFT:
                if (cell.i == 0) return rim(cell, endCell);
                if (!move(cell, LEFT, ahead, aheadI, aheadJ)) return false;
                triangle = Split == 0 ? 0 : 1;
                left = leave<Split, (Split == 0 ? 0 : 1), RIGHT>(cell, exit);
                break;
            case RIGHT:
                if (cell.i + 1 == _columns) return rim(cell, endCell);
                if (!move(cell, RIGHT, ahead, aheadI, aheadJ)) return false;
                triangle = Split == 0 ? 1 : 0;
                left = leave<Split, (Split == 0 ? 1 : 0), LEFT>(cell, exit);
                break;
            default:
                triangle = 1 - triangle;
                left = triangle == 0 ? leave<Split, 0, DIAGONAL>(cell, exit)
                                     : leave<Split, 1, DIAGONAL>(cell, exit);
                break;
            }
            if (!left) return false;
            previous = point;
            point = crossing<Split>(cell, exit);
        }
    }

    /// The edge of the triangle, entered by entry, that the cut leaves by: the first of its other
    /// two edges that crosses the plane. False where neither does.
    template <int Split, int Triangle, int Entry> bool leave(const Cell& cell, int& exit) const
    {
        constexpr int first =
            EDGES[Split][Triangle][0] == Entry ? EDGES[Split][Triangle][1] : EDGES[Split][Triangle][0];
        constexpr int second =
            EDGES[Split][Triangle][2] == Entry ? EDGES[Split][Triangle][1] : EDGES[Split][Triangle][2];
        if (crossesIn<Split>(cell, first))
            exit = first;
        else if (crossesIn<Split>(cell, second))
            exit = second;
        else
            return false;
        return true;
    }

    bool rim(const Cell& cell, std::int64_t& endCell) const
    {
        endCell = cell.j * _columns + cell.i;
        return true;
    }

    std::uint32_t _split = 0;
    std::int64_t _columns = 0, _rows = 0;
    std::size_t _rowLength = 0, _lastCorner = 0;
    double _spacingX = 1.0, _spacingY = 1.0;
    const vrn::Vec3d* _vertices = nullptr;
    const TriangleBVH* _blocks = nullptr;
    const std::vector<double>*_X = nullptr, *_Y = nullptr;
    const vrn::Plane* _plane = nullptr;
    const vrn::Polytope::PlaneList* _bounds = nullptr;
    double _planeSlack = 0.0;
    double _boundSlack[MAX_BOUNDS] = {};
    double _lineX = 0.0, _lineY = 0.0, _lineUX = 0.0, _lineUY = 0.0, _clearFrom = 0.0, _clearTo = 0.0;
    Crossings _backward, _forward;
};

constexpr int GridLineCut::EDGES[2][2][3];
constexpr int GridLineCut::ENDS[2][5][2];
constexpr int GridLineCut::IN_BLOCK[4];

GridLineCut& scratchGridLineCut()
{
    thread_local GridLineCut cut;
    return cut;
}

Cutter& scratchCutter()
{
    thread_local Cutter cutter;
    return cutter;
}

std::vector<const TriangleBVH::Triangle*>& scratchCandidates()
{
    thread_local std::vector<const TriangleBVH::Triangle*> candidates;
    return candidates;
}

/// Indexes what a drawable without its own indices hands to a TriangleFunctor, welding equal
/// positions so that neighbouring triangles still share their edges.
struct WeldedTriangles
{
    std::map<vrn::Vec3d, std::uint32_t> _index;
    std::vector<vrn::Vec3d> _weldedVertices;
    std::vector<std::uint32_t> _weldedTriangles;

    std::uint32_t weld(const vrn::Vec3d& v)
    {
        auto inserted = _index.emplace(v, static_cast<std::uint32_t>(_weldedVertices.size()));
        if (inserted.second) _weldedVertices.push_back(v);
        return inserted.first->second;
    }

    void operator()(const vrn::Vec3f& v1, const vrn::Vec3f& v2, const vrn::Vec3f& v3, bool)
    {
        _weldedTriangles.push_back(weld(vrn::Vec3d(v1)));
        _weldedTriangles.push_back(weld(vrn::Vec3d(v2)));
        _weldedTriangles.push_back(weld(vrn::Vec3d(v3)));
    }
};

vrn::Polytope unitPolytope(const vrn::Polytope& polytope)
{
    vrn::Polytope::PlaneList planes = polytope.getPlaneList();
    for (vrn::Plane& plane : planes)
        plane.makeUnitLength();
    return vrn::Polytope(planes);
}

} // namespace PlaneIntersectorUtils

using namespace PlaneIntersectorUtils;

PlaneIntersector::PlaneIntersector(const vrn::Plane& plane, const vrn::Polytope& boundingPolytope)
    : PlaneIntersector(MODEL, plane, boundingPolytope)
{
}

PlaneIntersector::PlaneIntersector(CoordinateFrame cf, const vrn::Plane& plane,
                                   const vrn::Polytope& boundingPolytope)
    : Intersector(cf), _plane(plane), _polytope(unitPolytope(boundingPolytope))
{
    // Bound tests compare distances with radii, which needs unit normals.
    _plane.makeUnitLength();
}

PlaneIntersector::~PlaneIntersector() = default;

void PlaneIntersector::setPolytope(const vrn::Polytope& polytope)
{
    _polytope = unitPolytope(polytope);
}

void PlaneIntersector::reset()
{
    Intersector::reset();
    _intersections.clear();
    _missingData.clear();
}

void PlaneIntersector::reportMissingData(IntersectionVisitor& iv, const vrn::Node& node,
                                         const std::string& reason)
{
    MissingData missing;
    missing._reason = reason;
    const vrn::BoundingSphere& bs = node.getBound();
    if (node.isCullingActive() && bs.valid())
    {
        vrn::Vec3d center(bs.center());
        double radius = bs.radius();
        if (const vrn::RefMatrix* m = iv.getModelMatrix())
        {
            // The sphere's centre carried to the root, its radius by the matrix's largest scale.
            const vrn::Matrixd& matrix = *m;
            center = center * matrix;
            double scale = 0.0;
            for (int i = 0; i < 3; ++i)
                scale = std::max(scale, vrn::Vec3d(matrix(i, 0), matrix(i, 1), matrix(i, 2)).length());
            radius *= scale;
        }
        missing._bound.set(center, radius);
    }
    (_parent ? _parent->_missingData : _missingData).push_back(missing);
}

Intersector* PlaneIntersector::clone(IntersectionVisitor& iv)
{
    PlaneIntersector* root = _parent ? _parent.get() : this;
    PlaneIntersector* clone = new PlaneIntersector(_coordinateFrame, root->_plane);
    clone->_parent = root;
    clone->_recordHeightsAsAttributes = root->_recordHeightsAsAttributes;
    clone->_ellipsoidModel = root->_ellipsoidModel;
    if (const vrn::RefMatrix* localToRoot = iv.getModelMatrix())
    {
        // Coefficients carried by the local-to-root matrix itself give the planes in local terms.
        clone->_plane.transformProvidingInverse(*localToRoot);
        clone->_polytope.setAndTransformProvidingInverse(root->_polytope, *localToRoot);
    }
    else
    {
        clone->_polytope = root->_polytope;
    }
    return clone;
}

bool PlaneIntersector::enter(const vrn::Node& node)
{
    if (!_plane.valid()) return false;
    // See LineSegmentIntersector::enter(): such a bound says nothing.
    if (!node.isCullingActive()) return true;
    const vrn::BoundingSphere& bs = node.getBound();
    return _plane.intersect(bs) == 0 && _polytope.contains(bs);
}

void PlaneIntersector::intersect(IntersectionVisitor& iv, vrn::Drawable* drawable)
{
    if (!_plane.valid()) return;
    const vrn::BoundingBox& bb = drawable->getBoundingBox();
    if (!bb.valid() || _plane.intersect(bb) != 0 || !_polytope.contains(bb)) return;

    Cutter& cutter = scratchCutter();
    cutter.begin(_plane, _polytope);
    std::vector<std::vector<vrn::Vec3d>> polylines;
    bool walked = false;

    if (vrn::Geometry* geometry = drawable->asGeometry())
    {
        const TriangleBVH* bvh = TriangleBVH::lookup(*geometry, &iv);
        if (!bvh) return;
        const vrn::Vec3d* vertices = bvh->getVertices().data();
        std::vector<vrn::Vec3d> line;
        if (bvh->cutsInDrawOrder(_plane) &&
            scratchGridLineCut().cut(*bvh, _plane, _polytope.getPlaneList(), line))
        {
            polylines.push_back(std::move(line));
            walked = true;
        }
        // In the order the geometry draws them, whichever way they were found, so that the cut
        // is joined the same way every time.
        else if (bvh->cutsInDrawOrder(_plane))
        {
            bvh->cutInDrawOrder(_plane, _polytope.getPlaneList(),
                                [&](std::uint32_t a, std::uint32_t b, std::uint32_t c, bool inside)
                                { cutter.addTriangle(vertices, a, b, c, !inside); });
        }
        else
        {
            std::vector<const TriangleBVH::Triangle*>& candidates = scratchCandidates();
            candidates.clear();
            bvh->intersectPlane(_plane, _polytope.getPlaneList(),
                                [&](const TriangleBVH::Triangle& t) { candidates.push_back(&t); });
            std::sort(candidates.begin(), candidates.end(),
                      [](const TriangleBVH::Triangle* a, const TriangleBVH::Triangle* b)
                      { return a->_primitiveIndex < b->_primitiveIndex; });
            for (const TriangleBVH::Triangle* t : candidates)
                cutter.addTriangle(vertices, t->_v[0], t->_v[1], t->_v[2]);
        }
    }
    else
    {
        vrn::TriangleFunctor<WeldedTriangles> functor;
        if (!drawable->supports(static_cast<const vrn::PrimitiveFunctor&>(functor))) return;
        drawable->accept(static_cast<vrn::PrimitiveFunctor&>(functor));
        for (std::size_t i = 0; i + 2 < functor._weldedTriangles.size(); i += 3)
            cutter.addTriangle(functor._weldedVertices.data(), functor._weldedTriangles[i],
                               functor._weldedTriangles[i + 1], functor._weldedTriangles[i + 2]);
    }

    if (!walked) cutter.finish(polylines);

    vrn::RefMatrix* matrix = iv.getModelMatrix();
    for (std::vector<vrn::Vec3d>& polyline : polylines)
    {
        Intersection record;
        record._nodePath = iv.getNodePath();
        record._matrix = matrix;
        record._drawable = drawable;
        if (_recordHeightsAsAttributes)
        {
            record._attributes.reserve(polyline.size());
            for (const vrn::Vec3d& local : polyline)
            {
                const vrn::Vec3d p = matrix ? local * static_cast<const vrn::Matrixd&>(*matrix) : local;
                if (_ellipsoidModel)
                {
                    double latitude, longitude, height;
                    _ellipsoidModel->convertXYZToLatLongHeight(p.x(), p.y(), p.z(), latitude, longitude,
                                                               height);
                    record._attributes.push_back(height);
                }
                else
                {
                    record._attributes.push_back(p.z());
                }
            }
        }
        record._polyline = std::move(polyline);
        getIntersections().push_back(std::move(record));
    }
}

} // namespace vrnUtil
