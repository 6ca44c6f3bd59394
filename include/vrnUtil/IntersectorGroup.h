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

    /// The members that entered every node on the way down, by index, as a stack of levels.
    void pushLevel();
    void buildIndex();
    /// Appends to _candidates the members whose query bound meets the box, ascending.
    void findCandidates(const vrn::BoundingBoxd& box);

    Intersectors _intersectors;

    // Level k holds _active[_levelStart[k]] onward to the next level's start; the last level is the
    // current one. _depth[m] is the deepest level member m stands in.
    std::vector<std::uint32_t> _active;
    std::vector<std::size_t> _levelStart;
    /// How many nodes each level has offered its members to.
    std::vector<std::uint32_t> _levelOffers;
    std::vector<std::uint32_t> _depth;
    std::vector<std::uint32_t> _candidates;

    struct IndexNode
    {
        vrn::BoundingBoxd _box;
        std::uint32_t _first, _count; // a leaf's members in _indexed order; else children at _first
    };
    bool _indexed = false;
    std::vector<IndexNode> _index;
    std::vector<std::uint32_t> _indexOrder;
    /// Per member: whether it gave its segment, its start and the inverse of its direction.
    std::vector<std::uint8_t> _hasSegment;
    std::vector<vrn::Vec3d> _segmentStart;
    std::vector<vrn::Vec3d> _segmentInverse;
    std::vector<std::uint32_t> _unbounded;
};

} // namespace vrnUtil
