#include <vrnUtil/IntersectorGroup.h>

namespace vrnUtil
{

IntersectorGroup::IntersectorGroup() = default;

IntersectorGroup::~IntersectorGroup() = default;

void IntersectorGroup::addIntersector(Intersector* intersector)
{
    if (intersector) _intersectors.push_back(intersector);
}

Intersector* IntersectorGroup::clone(IntersectionVisitor& iv)
{
    IntersectorGroup* group = new IntersectorGroup;
    group->_coordinateFrame = _coordinateFrame;
    group->_intersectors.reserve(_intersectors.size());
    for (const auto& intersector : _intersectors)
    {
        Intersector* clone = intersector->clone(iv);
        if (!clone) continue;
        // The clone lives for one subgraph, all of it below where the member was switched off.
        if (intersector->disabled()) clone->incrementDisabledCount();
        group->_intersectors.push_back(clone);
    }
    return group;
}

bool IntersectorGroup::enter(const vrn::Node& node)
{
    bool any = false;
    for (const auto& intersector : _intersectors)
    {
        if (intersector->disabled() || !intersector->enter(node))
            intersector->incrementDisabledCount();
        else
            any = true;
    }
    // Nobody wants the subgraph and it is skipped, so no leave() follows: undo at once.
    if (!any)
        for (const auto& intersector : _intersectors)
            intersector->decrementDisabledCount();
    return any;
}

void IntersectorGroup::leave()
{
    for (const auto& intersector : _intersectors)
    {
        if (intersector->disabled())
            intersector->decrementDisabledCount();
        else
            intersector->leave();
    }
}

void IntersectorGroup::intersect(IntersectionVisitor& iv, vrn::Drawable* drawable)
{
    for (const auto& intersector : _intersectors)
        if (!intersector->disabled()) intersector->intersect(iv, drawable);
}

void IntersectorGroup::reportMissingData(IntersectionVisitor& iv, const vrn::Node& node,
                                         const std::string& reason)
{
    for (const auto& intersector : _intersectors)
        if (!intersector->disabled()) intersector->reportMissingData(iv, node, reason);
}

void IntersectorGroup::reset()
{
    Intersector::reset();
    for (const auto& intersector : _intersectors)
        intersector->reset();
}

bool IntersectorGroup::containsIntersections()
{
    for (const auto& intersector : _intersectors)
        if (intersector->containsIntersections()) return true;
    return false;
}

} // namespace vrnUtil
