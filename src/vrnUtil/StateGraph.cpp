/*
 * Keeps a tree of state sets in which each node has its own list of render leaves.
 * find_or_insert() grows the tree, reset() empties the lists for reuse, and prune() drops branches
 * whose state set has no other holder. moveStateGraph() turns a step from one node to another into
 * pops and pushes on the state.
 */
#include <vrnUtil/StateGraph.h>

#include <vrn/State.h>

namespace vrnUtil
{

StateGraph::StateGraph(StateGraph* parent, const vrn::StateSet* stateset)
    : _parent(parent), _stateset(stateset), _depth(parent ? parent->_depth + 1 : 0)
{
}

StateGraph* StateGraph::find_or_insert(const vrn::StateSet* stateset)
{
    ChildList::iterator it = _children.find(stateset);
    if (it != _children.end()) return it->second.get();
    StateGraph* child = new StateGraph(this, stateset);
    _children.emplace(stateset, child);
    return child;
}

void StateGraph::reset()
{
    // Only the leaves go; the nodes stay, so find_or_insert() can return them again without
    // allocating.
    _leaves.clear();
    for (ChildList::value_type& child : _children)
        child.second->reset();
}

void StateGraph::prune()
{
    for (ChildList::iterator it = _children.begin(); it != _children.end();)
    {
        StateGraph* child = it->second.get();
        // Nobody but this graph holds the set: no cull can push it again, so the branch is dead.
        if (child->_stateset.valid() && child->_stateset->referenceCount() <= 1)
        {
            it = _children.erase(it);
            continue;
        }
        child->prune();
        ++it;
    }
}

float StateGraph::getMinimumDistance() const
{
    // The largest finite float, which is also the result for a node without leaves; leaves of
    // child nodes are not counted.
    float minimum = 3.4028235e38f;
    for (const vrn::ref_ptr<RenderLeaf>& leaf : _leaves)
        if (leaf->_depth < minimum) minimum = leaf->_depth;
    return minimum;
}

float StateGraph::getAverageDistance() const
{
    if (_leaves.empty()) return 0.0f;
    double sum = 0.0;
    for (const vrn::ref_ptr<RenderLeaf>& leaf : _leaves)
        sum += leaf->_depth;
    return static_cast<float>(sum / static_cast<double>(_leaves.size()));
}

namespace
{
// Recursion instead of a temporary list keeps the draw free of allocations.
void pushChain(vrn::State& state, const StateGraph* ancestor, const StateGraph* graph)
{
    if (graph == ancestor || !graph) return;
    pushChain(state, ancestor, graph->_parent);
    if (graph->_stateset.valid()) state.pushStateSet(graph->_stateset.get());
}
} // namespace

// The state's stack must already match the path to current. With A above both B and C, moving from
// B to C pops B and pushes C while A stays applied. A null next pops the whole path, and a null
// current pushes all of next's.
void StateGraph::moveStateGraph(vrn::State& state, const StateGraph* current, const StateGraph* next)
{
    if (current == next) return;

    const StateGraph* a = current;
    const StateGraph* b = next;
    // Walk both up to their common ancestor (null when they are in different trees).
    while (a && b && a->_depth > b->_depth)
        a = a->_parent;
    while (a && b && b->_depth > a->_depth)
        b = b->_parent;
    while (a && b && a != b)
    {
        a = a->_parent;
        b = b->_parent;
    }
    const StateGraph* ancestor = (a && a == b) ? a : nullptr;

    for (const StateGraph* g = current; g && g != ancestor; g = g->_parent)
        if (g->_stateset.valid()) state.popStateSet();
    pushChain(state, ancestor, next);
}

} // namespace vrnUtil
