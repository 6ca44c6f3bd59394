#pragma once

#include <vrnUtil/Export.h>
#include <vrnUtil/Intersector.h>

#include <vrn/BoundingBox.h>
#include <vrn/ref_ptr.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vrn
{
class Group;
}

namespace vrnUtil
{

namespace SegmentQuery
{
struct BatchHits;
class SphereBound;
} // namespace SegmentQuery

/// Runs several intersectors in one traversal: a batch of line-of-sight segments costs one walk
/// of the scene instead of one per segment.
///
/// The members are asked in the order they were added. A subgraph is entered while at least one
/// member wants it, and only the members that want it go down into it, so each member sees
/// exactly the calls it would see on its own. Results stay in the members: read them from the
/// intersectors you added (getIntersectors() gives them back in order).
///
/// Cost: a node is offered only to the members that entered its parent; where many are still
/// going (a batch of segments over a flat group of tiles), the members whose query bound
/// (Intersector::getQueryBound) misses the node's bound are passed over through an index of
/// those bounds, without being asked. A transform clones only the members that entered it.
/// Members that are plain LineSegmentIntersectors are run by the group itself from a compact copy
/// of their segments: their bound tests touch no member, and a drawable is set up once for all
/// of them; they see the very results they would see on their own.
/// A plain group whose children are tiles laid side by side (each a geode of one geometry, their
/// boxes meeting along common lines in x and y, as terrain tiles do) is taken as one lattice:
/// each segment is walked across it once, in double, and handed to each tile it passes over,
/// within the tile's height range, with the piece of it that lies over the tile. The lattice is
/// kept between traversals while the children and their bounds stay the same.
class VRNUTIL_EXPORT IntersectorGroup : public Intersector
{
public:
    using Intersectors = std::vector<vrn::ref_ptr<Intersector>>;

    IntersectorGroup();

    /// Appends the intersector; null is ignored.
    void addIntersector(Intersector* intersector);
    Intersectors& getIntersectors() { return _intersectors; }
    const Intersectors& getIntersectors() const { return _intersectors; }
    /// Removes every member.
    void clear()
    {
        _intersectors.clear();
        _members.clear();
        _indexed = false;
    }

    Intersector* clone(IntersectionVisitor& iv) override;
    bool enter(const vrn::Node& node) override;
    void leave() override;
    void intersect(IntersectionVisitor& iv, vrn::Drawable* drawable) override;
    /// Tells the members that wanted the subgraph.
    void reportMissingData(IntersectionVisitor& iv, const vrn::Node& node,
                           const std::string& reason) override;
    void reset() override;
    bool containsIntersections() override;

protected:
    ~IntersectorGroup() override;

    /// Called at the top of a traversal: every member that is not switched off stands at level 0.
    void startTraversal();
    void buildIndex();
    /// Appends to _candidates the members whose query bound meets the box, ascending.
    void findCandidates(const vrn::BoundingBoxd& box);

    /// Square cells over the two longest axes of a region.
    struct CellGrid
    {
        int _axes[2] = {0, 1};
        double _origin[2] = {0.0, 0.0};
        double _cellSize = 1.0;
        std::uint32_t _cells[2] = {0, 0};

        /// About n cells along the region's longest axis, as many of the same size across.
        void cover(const vrn::BoundingBoxd& region, double n);
        std::uint32_t numCells() const { return _cells[0] * _cells[1]; }
        /// The cell holding coordinate v on axis k, leaning down or up at cell borders.
        std::uint32_t cellOf(int k, double v, bool upper) const;
        /// Calls emit(cell) for every cell that the box lo..hi, or the segment from lo to hi, may
        /// touch: conservatively, column by column along the first axis.
        template <class Emit>
        void rasterise(const vrn::Vec3d& lo, const vrn::Vec3d& hi, bool segment, Emit&& emit) const;
    };

    /// For the children of a group that opened a level: the members of that level each child may
    /// concern, sorted out for all children at once by walking each member's query across a grid
    /// of the children's bounds. A plain segment member listed for a child meets its bound.
    struct ChildTable
    {
        const vrn::Group* _group = nullptr;
        /// The group of many children that opened the level, which a table may be built for.
        const vrn::Group* _candidate = nullptr;
        bool _plainTried = false;
        /// A lattice's table: _ranges holds, per entry, the ratios of the member's segment over
        /// the tile, as a low and a high, rounded outwards.
        bool _tiled = false;
        std::vector<float> _ranges;
        /// The level whose members are listed.
        std::uint32_t _level = 0;
        /// Where the last child was found: children come in order.
        std::uint32_t _cursor = 0;
        /// Per child: its members are _entries[_start[c]] to _entries[_start[c + 1]]; children
        /// without a bound are not listed.
        std::vector<std::uint32_t> _start;
        std::vector<std::uint32_t> _entries;
        std::vector<std::uint8_t> _listed;
    };
    /// The table of the level the members being offered stand in, built on first need; null when
    /// that level was not opened by a group of many children.
    /// plain: a table by the children's bounds may be built too, where the group is no lattice.
    const ChildTable* childTable(std::uint32_t level, std::size_t from, std::size_t to, bool plain);
    void buildChildTable(ChildTable& table, std::size_t from, std::size_t to);
    /// Which child of the table's group the node is; false when it is none of them.
    static bool findChild(const ChildTable& table, const vrn::Node& node, std::uint32_t& child);

    struct TileLattice;
    /// The group's children as a lattice of tiles, kept from the last traversal while they and
    /// their bounds stay the same; null when they are not tiles side by side.
    const TileLattice* tileLattice(const vrn::Group& group);
    /// A table of the lattice's tiles: per tile, the segments of [from, to) that may meet it and
    /// the ratios over it, found by walking each segment across the lattice.
    void buildTileTable(ChildTable& table, const TileLattice& lattice, std::size_t from, std::size_t to);

    Intersectors _intersectors;

    /// What the group keeps of each member for one traversal, in one place, so that a candidate is
    /// settled against a node's bound from one cache line: its query as the index sees it (its
    /// segment, _lo to _hi, or its box), the deepest level it stands in, and the stamp that keeps
    /// it from being looked at twice for one node.
    struct Member
    {
        vrn::Vec3d _lo, _hi;
        std::uint32_t _depth = ~0u;
        std::uint32_t _stamp = 0;
        /// 0 no bound, 1 a box, 2 a segment.
        std::uint8_t _kind = 0;
        /// A plain segment intersector, whose bound tests and intersections the group runs.
        bool _segment = false;
        /// Its segment can meet anything at all.
        bool _usable = false;
        /// It had no hits when the traversal started: the batch keeps its hits until the end.
        bool _batched = false;
        /// A segment at the top of its clone chain, in the frame it was given in (WORLD or not).
        bool _root = false;
        bool _world = false;
    };
    std::vector<Member> _members;
    std::unique_ptr<SegmentQuery::BatchHits> _batch;

    // Level k holds _active[_levelStart[k]] onward to the next level's start; the last level is the
    // current one.
    std::vector<std::uint32_t> _active;
    std::vector<std::size_t> _levelStart;
    /// How many nodes each level has offered its members to.
    std::vector<std::uint32_t> _levelOffers;
    /// Per level: for a tile entered through a lattice's table, the ratios of its members' segments
    /// over it (two per member, in the order of _active); null otherwise.
    std::vector<const float*> _levelRanges;
    std::vector<std::uint32_t> _candidates;

    /// The node that opened each level past the top.
    std::vector<const vrn::Node*> _levelNodes;
    /// A stack of the child tables of the levels open, _numTables of them in use (the others keep
    /// their storage).
    std::vector<ChildTable> _tables;
    std::size_t _numTables = 0;
    // Scratch space for building a child table.
    std::vector<SegmentQuery::SphereBound> _childSpheres;
    std::vector<vrn::BoundingBoxd> _childBoxes;
    std::vector<std::uint32_t> _childCellStart, _childCellEntries, _childStamp;
    std::vector<std::uint64_t> _pairs;
    /// A tile a segment may meet, with the ratios of the segment over it.
    struct TilePair
    {
        std::uint32_t _tile, _member;
        double _t0, _t1;
    };
    std::vector<TilePair> _tilePairs;
    /// The lattices of the last tiled groups met, oldest first.
    std::vector<std::unique_ptr<TileLattice>> _lattices;

    // The index: the members' queries rasterised into a grid of square cells over the two longest
    // axes of the box holding them all, a list of members per cell. A node's box then reaches only
    // the lists of the cells it covers.
    bool _indexed = false;
    CellGrid _grid;
    std::vector<std::uint32_t> _cellStart;
    std::vector<std::uint32_t> _cellMembers;
    std::vector<std::uint32_t> _unbounded;
    std::uint32_t _stampValue = 0;
};

} // namespace vrnUtil
