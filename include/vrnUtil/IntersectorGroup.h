#pragma once

#include <vrnUtil/Export.h>
#include <vrnUtil/Intersector.h>

#include <vrn/BoundingBox.h>
#include <vrn/ref_ptr.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vrnUtil
{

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
    /// The index cell holding coordinate v on index axis k, leaning down or up at cell borders.
    std::uint32_t cellOf(int k, double v, bool upper) const;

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
    };
    std::vector<Member> _members;

    // Level k holds _active[_levelStart[k]] onward to the next level's start; the last level is the
    // current one.
    std::vector<std::uint32_t> _active;
    std::vector<std::size_t> _levelStart;
    /// How many nodes each level has offered its members to.
    std::vector<std::uint32_t> _levelOffers;
    std::vector<std::uint32_t> _candidates;

    // The index: the members' queries rasterised into a grid of square cells over the two longest
    // axes of the box holding them all, a list of members per cell. A node's box then reaches only
    // the lists of the cells it covers.
    bool _indexed = false;
    int _axes[2] = {0, 1};
    double _origin[2] = {0.0, 0.0};
    double _cellSize = 1.0;
    std::uint32_t _cells[2] = {0, 0};
    std::vector<std::uint32_t> _cellStart;
    std::vector<std::uint32_t> _cellMembers;
    std::vector<std::uint32_t> _unbounded;
    std::uint32_t _stampValue = 0;
};

} // namespace vrnUtil
