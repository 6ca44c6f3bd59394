#include "Implementation/WideBVH.h"

#include <cstring>
#include <limits>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace vrnUtil
{

namespace
{

constexpr int CURVE_BITS = 10; // per axis

/// The float next to a finite f, one step down (or up): its bits moved by one.
float stepDown(float f)
{
    if (f == 0.0f) return -std::numeric_limits<float>::denorm_min();
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    bits = f > 0.0f ? bits - 1u : bits + 1u;
    std::memcpy(&f, &bits, sizeof bits);
    return f;
}

float below(double x)
{
    const float f = static_cast<float>(x);
    return static_cast<double>(f) > x ? stepDown(f) : f;
}

float above(double x)
{
    const float f = static_cast<float>(x);
    return static_cast<double>(f) < x ? -stepDown(-f) : f;
}

/// The bits of v spread to every third place.
std::uint32_t spread(std::uint32_t v)
{
    v &= 0x3ff;
    v = (v | (v << 16)) & 0x030000ff;
    v = (v | (v << 8)) & 0x0300f00f;
    v = (v | (v << 4)) & 0x030c30c3;
    v = (v | (v << 2)) & 0x09249249;
    return v;
}

/// Sorts the indices by their keys, lowest first, equal keys in index order.
void sortByKey(std::vector<std::uint32_t>& keys, std::vector<std::uint32_t>& indices)
{
    const std::size_t n = keys.size();
    std::vector<std::uint32_t> keys2(n), indices2(n);
    constexpr int BITS = 10, BUCKETS = 1 << BITS;
    for (int shift = 0; shift < 3 * CURVE_BITS; shift += BITS)
    {
        std::size_t count[BUCKETS + 1] = {};
        for (std::size_t i = 0; i < n; ++i)
            ++count[((keys[i] >> shift) & (BUCKETS - 1)) + 1];
        for (int b = 0; b < BUCKETS; ++b)
            count[b + 1] += count[b];
        for (std::size_t i = 0; i < n; ++i)
        {
            const std::size_t to = count[(keys[i] >> shift) & (BUCKETS - 1)]++;
            keys2[to] = keys[i];
            indices2[to] = indices[i];
        }
        keys.swap(keys2);
        indices.swap(indices2);
    }
}

/// Asks for large pages under the array's reserved storage, before it is written. A segment's walk
/// reads a few lines here and there all over a large tree: on small pages nearly each of them
/// costs a page table walk as well, which no prefetch hides.
template <class T> void preferLargePages(std::vector<T>& array)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t LARGE = std::uintptr_t(1) << 21;
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(array.data());
    const std::uintptr_t end = begin + array.capacity() * sizeof(T);
    const std::uintptr_t from = (begin + LARGE - 1) & ~(LARGE - 1), to = end & ~(LARGE - 1);
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
    (void)array;
#endif
}

} // namespace

struct WideBVH::Builder
{
    WideBVH& _tree;
    const std::vector<MeshTriangle>& _triangles;
    /// A vertex from the centre: rounded to nearest for the leaves, and outwards for the boxes.
    struct Corner
    {
        float _at[3], _lo[3], _hi[3];
    };
    std::vector<Corner> _corners;
    /// Triangles in curve order, with their keys.
    std::vector<std::uint32_t> _order;
    std::vector<std::uint32_t> _keys;

    static void include(Box& box, const Box& b)
    {
        for (int i = 0; i < 3; ++i)
        {
            box._lo[i] = std::min(box._lo[i], b._lo[i]);
            box._hi[i] = std::max(box._hi[i], b._hi[i]);
        }
    }

    static Box nothing()
    {
        const float inf = std::numeric_limits<float>::infinity();
        return Box{{inf, inf, inf}, {-inf, -inf, -inf}};
    }

    /// Where the sorted run [first, first + count) parts: at the highest bit in which its keys
    /// differ, or in the middle when they are all alike.
    std::uint32_t split(std::uint32_t first, std::uint32_t count) const
    {
        const std::uint32_t a = _keys[first], b = _keys[first + count - 1];
        if (a == b) return count / 2;
        const std::uint32_t bit = 1u << (31 - __builtin_clz(a ^ b));
        const auto begin = _keys.begin() + first, end = begin + count;
        return static_cast<std::uint32_t>(
            std::partition_point(begin, end, [bit](std::uint32_t k) { return (k & bit) == 0; }) - begin);
    }

    /// Fills leaf index (allocated already) with the sorted run [first, first + count).
    void fillLeaf(std::uint32_t index, std::uint32_t first, std::uint32_t count, Box& bound)
    {
        Leaf& leaf = _tree._leaves[index];
        std::memset(&leaf, 0, sizeof(Leaf));
        leaf._first = first;
        leaf._count = count;
        bound = nothing();
        for (std::uint32_t l = 0; l < count; ++l)
        {
            const MeshTriangle& tri = _triangles[_order[first + l]];
            for (int k = 0; k < 3; ++k)
            {
                const Corner& c = _corners[tri._v[k]];
                for (int a = 0; a < 3; ++a)
                {
                    leaf._v[l / 4][k][a][l % 4] = c._at[a];
                    bound._lo[a] = std::min(bound._lo[a], c._lo[a]);
                    bound._hi[a] = std::max(bound._hi[a], c._hi[a]);
                }
            }
        }
    }

    /// A new leaf or node for the run, not filled yet.
    std::uint32_t allocate(std::uint32_t count)
    {
        if (count <= std::uint32_t(LEAF_SIZE))
        {
            _tree._leaves.emplace_back();
            return LEAF | static_cast<std::uint32_t>(_tree._leaves.size() - 1);
        }
        _tree._nodes.emplace_back();
        return static_cast<std::uint32_t>(_tree._nodes.size() - 1);
    }

    void fill(std::uint32_t ref, std::uint32_t first, std::uint32_t count, Box& bound)
    {
        if (ref & LEAF)
            fillLeaf(ref & ~LEAF, first, count, bound);
        else
            fillNode(ref, first, count, bound);
    }

    /// Fills node index with up to WIDTH children over the run. The children are allocated side
    /// by side before any of them is filled, so that those a segment meets together lie together.
    void fillNode(std::uint32_t index, std::uint32_t first, std::uint32_t count, Box& bound)
    {
        // The run is halved one, two or three times over, so that the nodes below come out with
        // all eight children down to the leaves, where most nodes are: the levels of halving
        // left to the leaves are counted off in threes from there.
        std::uint32_t leaves = (count + LEAF_SIZE - 1) / LEAF_SIZE, levels = 0;
        while ((1u << levels) < leaves)
            ++levels;
        const std::uint32_t rounds = (levels - 1) % 3 + 1;
        std::uint32_t runFirst[WIDTH] = {first}, runCount[WIDTH] = {count};
        int runs = 1;
        for (std::uint32_t round = 0; round < rounds; ++round)
            for (int r = runs - 1; r >= 0; --r)
            {
                if (runCount[r] <= std::uint32_t(LEAF_SIZE)) continue;
                const std::uint32_t left = split(runFirst[r], runCount[r]);
                for (int q = runs; q > r + 1; --q)
                {
                    runFirst[q] = runFirst[q - 1];
                    runCount[q] = runCount[q - 1];
                }
                runFirst[r + 1] = runFirst[r] + left;
                runCount[r + 1] = runCount[r] - left;
                runCount[r] = left;
                ++runs;
            }
        bound = nothing();
        std::uint32_t children[WIDTH];
        std::fill(children, children + WIDTH, EMPTY);
        Box boxes[WIDTH] = {};
        for (int r = 0; r < runs; ++r)
            children[r] = allocate(runCount[r]);
        for (int r = 0; r < runs; ++r)
        {
            fill(children[r], runFirst[r], runCount[r], boxes[r]);
            include(bound, boxes[r]);
        }
        Node& node = _tree._nodes[index];
        for (int c = 0; c < WIDTH; ++c)
        {
            node._child[c] = children[c];
            for (int i = 0; i < 3; ++i)
            {
                node._lo[i][c] = c < runs ? boxes[c]._lo[i] : std::numeric_limits<float>::quiet_NaN();
                node._hi[i][c] = c < runs ? boxes[c]._hi[i] : std::numeric_limits<float>::quiet_NaN();
            }
        }
    }
};

void WideBVH::build(const std::vector<vrn::Vec3d>& vertices, std::vector<MeshTriangle>& triangles)
{
    _nodes.clear();
    _leaves.clear();
    _root = EMPTY;
    _reach = 0.0;
    const std::size_t n = triangles.size();
    if (n == 0 || n >= LEAF) return;

    // The centre of the vertices in use.
    std::vector<char> used(vertices.size(), 0);
    for (const MeshTriangle& t : triangles)
        for (std::uint32_t v : t._v)
            used[v] = 1;
    double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (std::size_t v = 0; v < vertices.size(); ++v)
        if (used[v])
            for (int i = 0; i < 3; ++i)
            {
                lo[i] = std::min(lo[i], vertices[v][i]);
                hi[i] = std::max(hi[i], vertices[v][i]);
            }
    for (int i = 0; i < 3; ++i)
        _center[i] = 0.5 * lo[i] + 0.5 * hi[i];

    // The mesh's plane, if it mostly lies in one away from the axes: its area-weighted normal.
    double normal[3] = {0.0, 0.0, 0.0};
    for (const MeshTriangle& t : triangles)
    {
        const vrn::Vec3d& a = vertices[t._v[0]];
        const vrn::Vec3d n = (vertices[t._v[1]] - a) ^ (vertices[t._v[2]] - a);
        // Facing one way: a closed or folded mesh has no such plane and stays unturned.
        for (int i = 0; i < 3; ++i)
            normal[i] += n[i];
    }
    _turned = false;
    const double length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
    const double along = std::max(std::fabs(normal[0]), std::max(std::fabs(normal[1]), std::fabs(normal[2])));
    if (std::isfinite(length) && length > 0.0 && along < 0.99 * length)
    {
        // z along the normal, x across it from the axis it leans on least, y to complete them.
        double z[3] = {normal[0] / length, normal[1] / length, normal[2] / length};
        int least = 0;
        for (int i = 1; i < 3; ++i)
            if (std::fabs(z[i]) < std::fabs(z[least])) least = i;
        double e[3] = {0.0, 0.0, 0.0};
        e[least] = 1.0;
        double x[3] = {e[1] * z[2] - e[2] * z[1], e[2] * z[0] - e[0] * z[2], e[0] * z[1] - e[1] * z[0]};
        const double lx = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
        for (double& c : x)
            c /= lx;
        const double y[3] = {z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]};
        for (int i = 0; i < 3; ++i)
        {
            _axes[0][i] = x[i];
            _axes[1][i] = y[i];
            _axes[2][i] = z[i];
        }
        _turned = true;
    }

    // Every vertex from the centre. The difference is rounded itself: the boxes start two double
    // ulps out, which holds the exact difference, and are then rounded outwards to float.
    Builder builder{*this, triangles, {}, {}, {}};
    builder._corners.resize(vertices.size());
    double reach = 0.0;
    float low[3] = {HUGE_VALF, HUGE_VALF, HUGE_VALF}, high[3] = {-HUGE_VALF, -HUGE_VALF, -HUGE_VALF};
    for (std::size_t v = 0; v < vertices.size(); ++v)
    {
        Builder::Corner& c = builder._corners[v];
        if (!used[v])
        {
            c = Builder::Corner{};
            continue;
        }
        double turned[3];
        toFrame(vertices[v], turned, true);
        const double size = std::fabs(turned[0]) + std::fabs(turned[1]) + std::fabs(turned[2]);
        for (int i = 0; i < 3; ++i)
        {
            const double r = turned[i];
            // Turning rounds too: a few ulps of the coordinates it sums.
            const double slack = std::fabs(r) * 0x1p-51 + (_turned ? size * 0x1p-49 : 0.0);
            c._at[i] = static_cast<float>(r);
            c._lo[i] = below(r - slack);
            c._hi[i] = above(r + slack);
            reach = std::max(reach, std::max(-double(c._lo[i]), double(c._hi[i])));
            low[i] = std::min(low[i], c._at[i]);
            high[i] = std::max(high[i], c._at[i]);
        }
    }
    _reach = reach;
    std::vector<char>().swap(used);

    // Each triangle's place on a curve through cubes of the mesh's box (a flat mesh, terrain, is
    // then split across its breadth rather than into thin layers).
    double widest = 0.0;
    for (int i = 0; i < 3; ++i)
        widest = std::max(widest, double(high[i]) - double(low[i]));
    // By the centre of its box (the two halves of a quad fall in one cell), taken twice.
    const float scale = widest > 0.0 ? float(((1 << CURVE_BITS) - 1) / (2.0 * widest)) : 0.0f;
    float base[3];
    for (int i = 0; i < 3; ++i)
        base[i] = 2.0f * low[i];
    builder._keys.resize(n);
    builder._order.resize(n);
    for (std::size_t t = 0; t < n; ++t)
    {
        const std::uint32_t* v = triangles[t]._v;
        const Builder::Corner &a = builder._corners[v[0]], &b = builder._corners[v[1]],
                              &c = builder._corners[v[2]];
        std::uint32_t q[3];
        for (int i = 0; i < 3; ++i)
        {
            const float from = std::min(a._at[i], std::min(b._at[i], c._at[i]));
            const float to = std::max(a._at[i], std::max(b._at[i], c._at[i]));
            const float f = ((from + to) - base[i]) * scale;
            q[i] = std::min<std::uint32_t>((1u << CURVE_BITS) - 1, f > 0.0f ? std::uint32_t(f) : 0u);
        }
        builder._keys[t] = spread(q[0]) | (spread(q[1]) << 1) | (spread(q[2]) << 2);
        builder._order[t] = static_cast<std::uint32_t>(t);
    }
    sortByKey(builder._keys, builder._order);

    _leaves.reserve(n / 3 + 1);
    _nodes.reserve(n / 9 + 1);
    preferLargePages(_leaves);
    preferLargePages(_nodes);
    _root = builder.allocate(static_cast<std::uint32_t>(n));
    builder.fill(_root, 0, static_cast<std::uint32_t>(n), _bound);

    std::vector<MeshTriangle> sorted(n);
    for (std::size_t i = 0; i < n; ++i)
        sorted[i] = triangles[builder._order[i]];
    triangles.swap(sorted);
}

} // namespace vrnUtil
