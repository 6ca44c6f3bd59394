#pragma once

#include <vrnUtil/Export.h>
#include <vrnUtil/Intersector.h>

#include <vrn/ref_ptr.h>

#include <vector>

namespace vrnUtil
{

/// Runs several intersectors in one traversal: a batch of line-of-sight segments costs one walk
/// of the scene instead of one per segment.
///
/// The members are asked in the order they were added. A subgraph is entered while at least one
/// member wants it; the members that do not are disabled for that subgraph, so each member sees
/// exactly the calls it would see on its own. Results stay in the members: read them from the
/// intersectors you added (getIntersectors() gives them back in order).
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
    void clear() { _intersectors.clear(); }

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

    Intersectors _intersectors;
};

} // namespace vrnUtil
