#pragma once

#include "SegmentMath.h"

#include <vrn/Vec3d.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vrnUtil
{

/// One triangle of a mesh, by the indices of its vertices.
struct MeshTriangle
{
    std::uint32_t _v[3];
    /// Position of the triangle in the order the geometry's primitive sets produce them.
    std::uint32_t _primitiveIndex : 29;
    /// Bit k: the edge from _v[k] to _v[(k + 1) % 3] belongs to this triangle alone, an edge
    /// of the mesh's rim that a neighbouring tile may share.
    std::uint32_t _rimEdges : 3;
};

namespace WideBVHUtils
{

/// Four floats worked on at once: four children of a node, four triangles of a leaf.
/// Nothing here is fused or reassociated, so every lane gives the bits of the scalar sum.
#if defined(__SSE2__)
struct Lanes
{
    __m128 _v;
};
inline Lanes load(const float* p)
{
    return Lanes{_mm_load_ps(p)};
}
inline Lanes splat(float x)
{
    return Lanes{_mm_set1_ps(x)};
}
inline Lanes operator+(Lanes a, Lanes b)
{
    return Lanes{_mm_add_ps(a._v, b._v)};
}
inline Lanes operator-(Lanes a, Lanes b)
{
    return Lanes{_mm_sub_ps(a._v, b._v)};
}
inline Lanes operator*(Lanes a, Lanes b)
{
    return Lanes{_mm_mul_ps(a._v, b._v)};
}
inline Lanes min(Lanes a, Lanes b)
{
    return Lanes{_mm_min_ps(a._v, b._v)};
}
inline Lanes max(Lanes a, Lanes b)
{
    return Lanes{_mm_max_ps(a._v, b._v)};
}
inline Lanes abs(Lanes a)
{
    return Lanes{_mm_and_ps(a._v, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)))};
}
/// Bit k set where lane k of a is below lane k of b.
inline unsigned less(Lanes a, Lanes b)
{
    return unsigned(_mm_movemask_ps(_mm_cmplt_ps(a._v, b._v)));
}
inline unsigned lessEqual(Lanes a, Lanes b)
{
    return unsigned(_mm_movemask_ps(_mm_cmple_ps(a._v, b._v)));
}
inline void store(float* p, Lanes a)
{
    _mm_storeu_ps(p, a._v);
}
#else
struct Lanes
{
    float _v[4];
};
inline Lanes load(const float* p)
{
    return Lanes{{p[0], p[1], p[2], p[3]}};
}
inline Lanes splat(float x)
{
    return Lanes{{x, x, x, x}};
}
#define VRNUTIL_LANEWISE(op)                                                                                 \
    Lanes r;                                                                                                 \
    for (int k = 0; k < 4; ++k)                                                                              \
        r._v[k] = op;                                                                                        \
    return r;
inline Lanes operator+(Lanes a, Lanes b)
{
    VRNUTIL_LANEWISE(a._v[k] + b._v[k])
}
inline Lanes operator-(Lanes a, Lanes b)
{
    VRNUTIL_LANEWISE(a._v[k] - b._v[k])
}
inline Lanes operator*(Lanes a, Lanes b)
{
    VRNUTIL_LANEWISE(a._v[k] * b._v[k])
}
inline Lanes min(Lanes a, Lanes b)
{
    VRNUTIL_LANEWISE(a._v[k] < b._v[k] ? a._v[k] : b._v[k])
}
inline Lanes max(Lanes a, Lanes b)
{
    VRNUTIL_LANEWISE(a._v[k] > b._v[k] ? a._v[k] : b._v[k])
}
inline Lanes abs(Lanes a)
{
    VRNUTIL_LANEWISE(std::fabs(a._v[k]))
}
#undef VRNUTIL_LANEWISE
inline unsigned less(Lanes a, Lanes b)
{
    unsigned m = 0;
    for (int k = 0; k < 4; ++k)
        m |= a._v[k] < b._v[k] ? 1u << k : 0u;
    return m;
}
inline unsigned lessEqual(Lanes a, Lanes b)
{
    unsigned m = 0;
    for (int k = 0; k < 4; ++k)
        m |= a._v[k] <= b._v[k] ? 1u << k : 0u;
    return m;
}
inline void store(float* p, Lanes a)
{
    std::copy(a._v, a._v + 4, p);
}
#endif

inline int lowestBit(unsigned mask)
{
    return __builtin_ctz(mask);
}

} // namespace WideBVHUtils

/// An eight-way bounding volume hierarchy over the triangles of a general mesh, in float.
///
/// Boxes and vertex positions are kept relative to the centre of the mesh (and, for a mesh lying
/// mostly in one tilted plane, in axes turned to that plane), so that tiles placed far from the
/// origin (geocentric ones) keep the precision of their size rather than of their position. Each
/// leaf holds up to eight triangles with their corners in float, laid out four wide, for a quick
/// test that only ever rules out triangles the segment certainly misses: every margin covers the
/// rounding of the float arithmetic and of the exact test together, and whatever remains goes to
/// the exact double test on the mesh's own vertices. A segment therefore gets the very hits it
/// would get by testing every triangle in double, only sooner.
///
/// Children are visited nearest first, eight boxes tested four at a time; the walk takes its next
/// node from a little below the top of its stack and its leaves from a short queue, so that each
/// has come in from memory by the time it is needed. The build sorts the
/// triangles along a space-filling curve and splits the sorted run where the curve's cells part,
/// which takes time linear in the triangles and needs no sweeps.
class WideBVH
{
public:
    /// Builds over the triangles and puts them in leaf order (the leaves refer to runs of it).
    void build(const std::vector<vrn::Vec3d>& vertices, std::vector<MeshTriangle>& triangles);

    bool empty() const { return _root == EMPTY; }

    /// Calls hit(triangle, ratio, u, v) for every triangle the segment meets, as
    /// SegmentMath::WatertightSegment::intersect() finds them on the given vertices and triangles
    /// (those the tree was built over). Boxes are tested grown by pad.
    template <class Hit>
    void intersectSegment(const SegmentMath::WatertightSegment& segment, double pad,
                          const vrn::Vec3d* vertices, const MeshTriangle* triangles, Hit&& hit) const;

    /// Calls leaf(first, count) for the runs of triangles of every leaf whose box, and whose
    /// ancestors' boxes, pass test(lo, hi): a box as three lows and highs in double, never smaller
    /// than the float box stored.
    template <class Test, class Visit> void visit(Test&& test, Visit&& leaf) const;

private:
    static constexpr std::uint32_t LEAF = 0x80000000u;
    static constexpr std::uint32_t EMPTY = 0xffffffffu;
    /// How many entries a segment's walk looks past the top of its stack.
    static constexpr int LOOKAHEAD = 10;
    static constexpr int MAX_STACK = 8 * 64 + LOOKAHEAD;

    /// Children per node, tested four at a time.
    static constexpr int WIDTH = 8;
    /// Triangles per leaf at most, tested four at a time.
    static constexpr int LEAF_SIZE = 8;
    static constexpr int BLOCKS = LEAF_SIZE / 4;

    struct alignas(64) Node
    {
        /// Per axis, the lows and highs of the children's boxes, from the centre; NaN for an
        /// empty slot, which the slab test's min and max carry through to a failed comparison.
        float _lo[3][WIDTH];
        float _hi[3][WIDTH];
        /// An inner node's index, LEAF | a leaf's index, or EMPTY.
        std::uint32_t _child[WIDTH];
    };

    struct alignas(32) Leaf
    {
        std::uint32_t _first;
        std::uint32_t _count;
        std::uint32_t _unused[2];
        /// Block b, corner k, axis a, triangle l: _v[b][k][a][l] (the leaf's triangle 4 b + l),
        /// from the centre, rounded to nearest.
        float _v[BLOCKS][3][3][4];
    };

    struct Box
    {
        float _lo[3], _hi[3];
    };
    struct Builder;

    std::vector<Node> _nodes;
    std::vector<Leaf> _leaves;
    std::uint32_t _root = EMPTY;
    Box _bound{};
    double _center[3] = {0.0, 0.0, 0.0};
    /// The tree's axes, rows of a rotation: a mesh that lies mostly in one tilted plane (a tile on
    /// the ellipsoid) is boxed along its own plane, where its boxes are thin. Unturned otherwise.
    bool _turned = false;
    double _axes[3][3] = {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};

    /// A point (from the centre) or a direction in the tree's frame.
    void toFrame(const vrn::Vec3d& v, double out[3], bool point) const
    {
        double r[3];
        for (int i = 0; i < 3; ++i)
            r[i] = point ? v[i] - _center[i] : v[i];
        for (int i = 0; i < 3; ++i)
            out[i] = _turned ? _axes[i][0] * r[0] + _axes[i][1] * r[1] + _axes[i][2] * r[2] : r[i];
    }
    /// The largest magnitude of a stored coordinate, bound or corner.
    double _reach = 0.0;
};

template <class Hit>
void WideBVH::intersectSegment(const SegmentMath::WatertightSegment& segment, double pad,
                               const vrn::Vec3d* vertices, const MeshTriangle* triangles, Hit&& hit) const
{
    using namespace WideBVHUtils;
    if (_root == EMPTY || !segment.valid()) return;
    const vrn::Vec3d& s = segment.origin();
    const vrn::Vec3d& d = segment.direction();
    constexpr double UF = 0x1p-24; // half an ulp of float, relative
    constexpr double UD = 0x1p-53;

    // The segment in the tree's frame, then in float. Its boxes are grown by what those roundings,
    // the rounding of the slab arithmetic and the pad may cost together; the ratios found are
    // then only off by a few float ulps of themselves, which the final comparison allows for.
    double so[3], sd[3];
    toFrame(s, so, true);
    toFrame(d, sd, false);
    double reachS = 0.0, absS = 0.0, absC = 0.0, absD = 0.0;
    for (int i = 0; i < 3; ++i)
    {
        reachS = std::max(reachS, std::fabs(so[i]));
        absS = std::max(absS, std::fabs(s[i]));
        absC = std::max(absC, std::fabs(_center[i]));
        absD = std::max(absD, std::fabs(d[i]));
    }
    float o[3], inv[3];
    double grow = pad + UF * 4.0 * reachS + 4.0 * UD * (absS + absC) + 16.0 * UD * (reachS + absD) +
                  6.0 * UF * (_reach + pad + reachS) + 1e-30;
    const bool boxesUsable = reachS < 1e36 && grow < 1e36;
    for (int i = 0; i < 3; ++i)
    {
        o[i] = boxesUsable ? float(so[i]) : 0.0f;
        const double r = 1.0 / sd[i];
        inv[i] = float(std::max(-1e30, std::min(1e30, r)));
    }
    const float slack = boxesUsable ? float(grow * (1.0 + 0x1p-20)) : HUGE_VALF;
    // The slab of axis i, grown by the slack on both sides, is crossed between
    // (lo - fromLow[i]) * inverse[i] and (hi - fromHigh[i]) * inverse[i]: the origin and the
    // growth summed once (their rounding is within the growth).
    const Lanes fromLow[3] = {splat(o[0] + slack), splat(o[1] + slack), splat(o[2] + slack)};
    const Lanes fromHigh[3] = {splat(o[0] - slack), splat(o[1] - slack), splat(o[2] - slack)};
    const Lanes inverse[3] = {splat(inv[0]), splat(inv[1]), splat(inv[2])};
    const Lanes zero = splat(0.0f), one = splat(1.0f + 0x1p-18f);

    // The triangle pre-test, in the frame sheared along the segment (the axes and shear of the
    // exact test). A corner's projected coordinates are off by at most delta from their exact
    // value, float and double roundings together; an edge function of corners within B of the
    // line is then off by at most B2 (c1 + c2 B2), B2 = B + delta, and the triangle is surely
    // missed where one edge function is beyond that above zero and another below.
    // In a turned frame the shear is the frame's own: the signs of the edge functions do not
    // depend on the frame, and the double roundings of turning are within the double term.
    int kz = 0;
    if (std::fabs(sd[1]) > std::fabs(sd[kz])) kz = 1;
    if (std::fabs(sd[2]) > std::fabs(sd[kz])) kz = 2;
    const int kx = (kz + 1) % 3, ky = (kx + 1) % 3;
    const double sx = sd[kx] / sd[kz], sy = sd[ky] / sd[kz];
    const double ox = so[kx] - sx * so[kz];
    const double oy = so[ky] - sy * so[kz];
    const double offset = std::max(std::fabs(ox), std::fabs(oy));
    const double delta = (UF * (9.0 * _reach + 3.0 * offset) + 64.0 * UD * (reachS + _reach)) * (1.0 + 1e-6);
    // A segment that closes cracks passes as close as the tolerance outside a rim edge: an edge
    // function, a distance times the edge's length (at most 3 B2), may then be that much more
    // on the wrong side.
    const double tolerance = segment.tolerance();
    const bool preTest = boxesUsable && _reach > 1e-12 && _reach < 1e12 && offset < 1e12 && tolerance < 1e20;
    // Within float range wherever the pre-test runs; left at zero where it does not.
    auto narrow = [preTest](double x) { return preTest ? float(x) : 0.0f; };
    const Lanes SX = splat(narrow(sx)), SY = splat(narrow(sy));
    const Lanes OX = splat(narrow(ox)), OY = splat(narrow(oy));
    const Lanes DELTA = splat(narrow(delta));
    const Lanes C1 = splat(narrow((8.0 * delta + 3.0 * tolerance) * (1.0 + 1e-6))),
                C2 = splat(float(6.0 * UF));

    // Triangles that pass the quick test wait here for the exact one, which then finds their
    // records and vertices fetched already rather than waiting on each in turn.
    constexpr int MAX_PENDING = 32;
    std::uint32_t pending[MAX_PENDING];
    int numPending = 0;
    auto flush = [&]
    {
        for (int k = 0; k < numPending; ++k)
            for (std::uint32_t v : triangles[pending[k]]._v)
                __builtin_prefetch(&vertices[v]);
        for (int k = 0; k < numPending; ++k)
        {
            const MeshTriangle& tri = triangles[pending[k]];
            double t, u, v;
            if (segment.intersect(vertices[tri._v[0]], vertices[tri._v[1]], vertices[tri._v[2]],
                                  tri._rimEdges, t, u, v))
                hit(tri, t, u, v);
        }
        numPending = 0;
    };

    auto testLeaf = [&](const Leaf& leaf)
    {
        unsigned candidates = (1u << leaf._count) - 1u;
        if (preTest)
            for (int block = 0; block * 4 < int(leaf._count); ++block)
            {
                const float(&corners)[3][3][4] = leaf._v[block];
                Lanes X[3], Y[3];
                for (int k = 0; k < 3; ++k)
                {
                    const Lanes pz = load(corners[k][kz]);
                    X[k] = (load(corners[k][kx]) - SX * pz) - OX;
                    Y[k] = (load(corners[k][ky]) - SY * pz) - OY;
                }
                const Lanes eu = X[2] * Y[1] - Y[2] * X[1];
                const Lanes ev = X[0] * Y[2] - Y[0] * X[2];
                const Lanes ew = X[1] * Y[0] - Y[1] * X[0];
                const Lanes b =
                    max(max(max(abs(X[0]), abs(X[1])), max(abs(X[2]), abs(Y[0]))), max(abs(Y[1]), abs(Y[2])));
                const Lanes b2 = b + DELTA;
                const Lanes err = b2 * (C1 + C2 * b2);
                const Lanes nerr = zero - err;
                const unsigned positive = less(err, eu) | less(err, ev) | less(err, ew);
                const unsigned negative = less(eu, nerr) | less(ev, nerr) | less(ew, nerr);
                candidates &= ~((positive & negative) << (4 * block));
            }
        while (candidates)
        {
            const int l = lowestBit(candidates);
            candidates &= candidates - 1u;
            if (numPending == MAX_PENDING) flush();
            const std::uint32_t index = leaf._first + std::uint32_t(l);
            __builtin_prefetch(&triangles[index]);
            pending[numPending++] = index;
        }
    };

    // What is pushed is fetched at once: by the time it is popped it has come in from memory.
    // Each kind on its own, with its own size: folded into one, the fetches were dropped.
    auto prefetch = [](const auto& entry)
    {
        const char* p = reinterpret_cast<const char*>(&entry);
        for (std::size_t at = 0; at < sizeof(entry); at += 64)
            __builtin_prefetch(p + at);
        __builtin_prefetch(p + sizeof(entry) - 1);
    };
    // Leaves met wait in a ring, fetched when they join it, and are tested as it overflows: by
    // then they have come in from memory while the walk went on among the nodes.
    constexpr int LEAF_QUEUE = 8;
    std::uint32_t queued[LEAF_QUEUE];
    int numQueued = 0, nextQueued = 0;
    auto queueLeaf = [&](std::uint32_t index)
    {
        if (numQueued < LEAF_QUEUE)
        {
            queued[numQueued++] = index;
            return;
        }
        testLeaf(_leaves[queued[nextQueued]]);
        queued[nextQueued] = index;
        nextQueued = (nextQueued + 1) % LEAF_QUEUE;
    };
    std::uint32_t stack[MAX_STACK];
    int top = 0;
    stack[top++] = _root;
    while (top > 0)
    {
        // The entry a few below the top is taken: it was fetched when it was pushed, and has had
        // the work on those above it to come in, while theirs come in behind it. Every met box
        // is still visited, nearest first within that window; the caller orders the hits.
        const int at = top > LOOKAHEAD ? top - 1 - LOOKAHEAD : 0;
        const std::uint32_t ref = stack[at];
        for (int k = at + 1; k < top; ++k)
            stack[k - 1] = stack[k];
        --top;
        if (ref & LEAF)
        {
            testLeaf(_leaves[ref & ~LEAF]);
            continue;
        }
        const Node& node = _nodes[ref];
        float near[WIDTH];
        unsigned met = 0;
        for (int half = 0; half < WIDTH; half += 4)
        {
            Lanes tNear = zero, tFar = one;
            for (int i = 0; i < 3; ++i)
            {
                const Lanes t0 = (load(node._lo[i] + half) - fromLow[i]) * inverse[i];
                const Lanes t1 = (load(node._hi[i] + half) - fromHigh[i]) * inverse[i];
                tNear = max(tNear, min(t0, t1));
                tFar = min(tFar, max(t0, t1));
            }
            // An empty slot's box is NaN: the comparison fails for it.
            met |= lessEqual(tNear, tFar * one) << half;
            store(near + half, tNear);
        }
        // Nearest first: the stack gets the met children farthest first.
        int order[WIDTH], n = 0;
        while (met)
        {
            const int c = lowestBit(met);
            met &= met - 1u;
            int k = n++;
            while (k > 0 && near[order[k - 1]] < near[c])
            {
                order[k] = order[k - 1];
                --k;
            }
            order[k] = c;
        }
        for (int k = 0; k < n; ++k)
        {
            const std::uint32_t child = node._child[order[k]];
            if (child & LEAF)
            {
                prefetch(_leaves[child & ~LEAF]);
                queueLeaf(child & ~LEAF);
            }
            else
            {
                prefetch(_nodes[child]);
                stack[top++] = child;
            }
        }
    }
    for (int k = 0; k < numQueued; ++k)
        testLeaf(_leaves[queued[(nextQueued + k) % LEAF_QUEUE]]);
    flush();
}

template <class Test, class Visit> void WideBVH::visit(Test&& test, Visit&& leaf) const
{
    if (_root == EMPTY) return;
    // Back to absolute coordinates: the box around the box turned back, a little outwards for
    // the arithmetic's own rounding.
    auto passes = [&](const float lo[3], const float hi[3])
    {
        double a[3], b[3];
        for (int j = 0; j < 3; ++j)
        {
            double low = 0.0, high = 0.0, size = std::fabs(_center[j]);
            for (int i = 0; i < 3; ++i)
            {
                const double w = _turned ? _axes[i][j] : (i == j ? 1.0 : 0.0);
                const double p = w * double(lo[i]), q = w * double(hi[i]);
                low += std::min(p, q);
                high += std::max(p, q);
                size += std::max(std::fabs(p), std::fabs(q));
            }
            a[j] = _center[j] + low - size * 0x1p-48;
            b[j] = _center[j] + high + size * 0x1p-48;
        }
        return test(static_cast<const double*>(a), static_cast<const double*>(b));
    };
    if (!passes(_bound._lo, _bound._hi)) return;
    std::uint32_t stack[MAX_STACK];
    int top = 0;
    stack[top++] = _root;
    while (top > 0)
    {
        const std::uint32_t ref = stack[--top];
        if (ref & LEAF)
        {
            const Leaf& l = _leaves[ref & ~LEAF];
            leaf(l._first, l._count);
            continue;
        }
        const Node& node = _nodes[ref];
        for (int c = WIDTH - 1; c >= 0; --c)
        {
            if (node._child[c] == EMPTY) continue;
            const float lo[3] = {node._lo[0][c], node._lo[1][c], node._lo[2][c]};
            const float hi[3] = {node._hi[0][c], node._hi[1][c], node._hi[2][c]};
            if (passes(lo, hi)) stack[top++] = node._child[c];
        }
    }
}

} // namespace vrnUtil
