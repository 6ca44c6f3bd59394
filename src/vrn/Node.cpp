/*
 * Maintains a scene node's links to its parents and what has to travel up them. Each node counts
 * the children that need update or event traversal or have culling disabled; when its own answer
 * flips, it adds or subtracts one in each parent, whose setter repeats the test and so carries the
 * change towards the roots. Stale bounds climb the same links. The node also lists the paths from
 * the roots down to itself and turns them into world matrices.
 */
#include <vrn/Group.h>
#include <vrn/Node.h>
#include <vrn/NodeCallback.h>
#include <vrn/NodeVisitor.h>
#include <vrn/StateSet.h>
#include <vrn/Transform.h>

#include <algorithm>

namespace vrn
{

namespace
{

// Applies delta to a count without letting a stray decrement wrap it round.
unsigned int offsetCount(unsigned int count, int delta)
{
    // A count of 2 with delta -3 gives 0, while 2 with delta -1 takes the normal route and gives
    // 1.
    if (delta < 0 && count < static_cast<unsigned int>(-delta)) return 0;
    return static_cast<unsigned int>(static_cast<int>(count) + delta);
}

// Walks upward depth first, using one shared vector as the current path. A node with two parents
// under one root yields two paths.
void collectParentalNodePaths(const Node* node, const Node* halt, NodePath& reversed, NodePathList& paths)
{
    reversed.push_back(const_cast<Node*>(node));
    // A branch that never meets halt still ends at its root and is reported; a null halt therefore
    // collects the paths from all roots.
    if (node == halt || node->getNumParents() == 0)
    {
        // The walk runs from the node up, so the reverse iterators store the path root first.
        paths.emplace_back(reversed.rbegin(), reversed.rend());
    }
    else
    {
        for (const Group* parent : node->getParents())
            collectParentalNodePaths(parent, halt, reversed, paths);
    }
    // Undoes the push above, so the next parent's branch starts from the same prefix.
    reversed.pop_back();
}

} // namespace

Node::Node() = default;

// The copy operation is applied to the state set and each callback separately. Parents are not
// taken over, so the copy starts outside any graph.
Node::Node(const Node& node, const CopyOp& copyop)
    : Object(node, copyop), _nodeMask(node._nodeMask), _stateset(copyop(node._stateset.get())),
      _updateCallback(copyop(node._updateCallback.get())), _eventCallback(copyop(node._eventCallback.get())),
      _cullCallback(copyop(node._cullCallback.get())), _cullingActive(node._cullingActive),
      _initialBound(node._initialBound)
{
    // The counts start at zero: the copy has no children yet, and containers count their children
    // as they add them.
}

Node::~Node() = default;

void Node::setThreadSafeRefUnref(bool threadSafe)
{
    Object::setThreadSafeRefUnref(threadSafe);
    if (_stateset) _stateset->setThreadSafeRefUnref(threadSafe);
    if (_updateCallback) _updateCallback->setThreadSafeRefUnref(threadSafe);
    if (_eventCallback) _eventCallback->setThreadSafeRefUnref(threadSafe);
    if (_cullCallback) _cullCallback->setThreadSafeRefUnref(threadSafe);
}

void Node::resizeGLObjectBuffers(unsigned int maxSize)
{
    if (_stateset) _stateset->resizeGLObjectBuffers(maxSize);
}

void Node::releaseGLObjects(State* state) const
{
    if (_stateset) _stateset->releaseGLObjects(state);
}

void Node::accept(NodeVisitor& nv)
{
    acceptAs<Node>(nv, *this);
}

void Node::ascend(NodeVisitor& nv)
{
    // Index loop: a visitor may edit the graph as it goes.
    for (size_t i = 0; i < _parents.size(); ++i)
        _parents[i]->accept(nv);
}

void Node::addParent(Group* parent)
{
    _parents.push_back(parent);
}

void Node::removeParent(Group* parent)
{
    // One matching entry is erased, so a parent that was added twice stays listed once.
    auto it = std::find(_parents.begin(), _parents.end(), parent);
    if (it != _parents.end()) _parents.erase(it);
}

NodePathList Node::getParentalNodePaths(Node* haltTraversalAtNode) const
{
    NodePathList paths;
    NodePath reversed;
    collectParentalNodePaths(this, haltTraversalAtNode, reversed, paths);
    return paths;
}

MatrixList Node::getWorldMatrices(const Node* haltTraversalAtNode) const
{
    NodePathList paths;
    NodePath reversed;
    collectParentalNodePaths(this, haltTraversalAtNode, reversed, paths);
    MatrixList matrices;
    matrices.reserve(paths.size());
    // One matrix results for each path, in path order, so a node reached by several routes has
    // several world matrices.
    for (const NodePath& path : paths)
        matrices.push_back(computeLocalToWorld(path));
    return matrices;
}

void Node::setStateSet(StateSet* stateset)
{
    if (_stateset == stateset) return;
    _stateset = stateset;
}

StateSet* Node::getOrCreateStateSet()
{
    if (!_stateset) _stateset = new StateSet;
    return _stateset.get();
}

void Node::addToParentsUpdateCount(int delta)
{
    // The parent's setter compares its own state before and after, so the climb ends at the first
    // ancestor whose answer does not change.
    for (Group* parent : _parents)
        parent->setNumChildrenRequiringUpdateTraversal(
            offsetCount(parent->getNumChildrenRequiringUpdateTraversal(), delta));
}

void Node::addToParentsEventCount(int delta)
{
    for (Group* parent : _parents)
        parent->setNumChildrenRequiringEventTraversal(
            offsetCount(parent->getNumChildrenRequiringEventTraversal(), delta));
}

void Node::addToParentsCullingDisabledCount(int delta)
{
    for (Group* parent : _parents)
        parent->setNumChildrenWithCullingDisabled(
            offsetCount(parent->getNumChildrenWithCullingDisabled(), delta));
}

void Node::setUpdateCallback(NodeCallback* nc)
{
    if (_updateCallback == nc) return;
    // The answer is taken on both sides of the assignment because replacing one callback with
    // another, for instance, should not be counted twice by the parents.
    bool before = requiresUpdateTraversal();
    _updateCallback = nc;
    bool after = requiresUpdateTraversal();
    if (before != after) addToParentsUpdateCount(after ? 1 : -1);
}

void Node::addUpdateCallback(NodeCallback* nc)
{
    if (!nc) return;
    // The first callback goes through the setter so that the parents' counts follow; a nested one
    // joins a chain that is already counted.
    if (!_updateCallback)
        setUpdateCallback(nc);
    else
        _updateCallback->addNestedCallback(nc);
}

void Node::removeUpdateCallback(NodeCallback* nc)
{
    if (!nc || !_updateCallback) return;
    if (_updateCallback == nc)
    {
        // The rest of the chain is held here before nc lets go of it, then takes nc's place.
        // Reversing these steps could release the nested callbacks, or nc itself, too early.
        ref_ptr<NodeCallback> nested = nc->getNestedCallback();
        nc->setNestedCallback(nullptr);
        setUpdateCallback(nested.get());
    }
    else
    {
        _updateCallback->removeNestedCallback(nc);
    }
}

void Node::setNumChildrenRequiringUpdateTraversal(unsigned int num)
{
    if (_numChildrenRequiringUpdateTraversal == num) return;
    bool before = requiresUpdateTraversal();
    // When a first child needs updates the count goes from 0 to 1 and the parents may be told; a
    // second child makes it 2, the answer stays the same and nothing climbs further.
    _numChildrenRequiringUpdateTraversal = num;
    bool after = requiresUpdateTraversal();
    if (before != after) addToParentsUpdateCount(after ? 1 : -1);
}

void Node::setEventCallback(NodeCallback* nc)
{
    if (_eventCallback == nc) return;
    bool before = requiresEventTraversal();
    _eventCallback = nc;
    bool after = requiresEventTraversal();
    if (before != after) addToParentsEventCount(after ? 1 : -1);
}

void Node::setNumChildrenRequiringEventTraversal(unsigned int num)
{
    if (_numChildrenRequiringEventTraversal == num) return;
    bool before = requiresEventTraversal();
    _numChildrenRequiringEventTraversal = num;
    bool after = requiresEventTraversal();
    if (before != after) addToParentsEventCount(after ? 1 : -1);
}

void Node::setCullCallback(NodeCallback* nc)
{
    if (_cullCallback == nc) return;
    // Parents keep no count for cull callbacks, so a plain assignment is enough here and in the
    // add and remove functions.
    _cullCallback = nc;
}

void Node::addCullCallback(NodeCallback* nc)
{
    if (!nc) return;
    if (!_cullCallback)
        _cullCallback = nc;
    else
        _cullCallback->addNestedCallback(nc);
}

void Node::removeCullCallback(NodeCallback* nc)
{
    if (!nc || !_cullCallback) return;
    if (_cullCallback == nc)
    {
        // Same order as for update callbacks: keep the nested chain alive, detach it, then promote
        // it.
        ref_ptr<NodeCallback> nested = nc->getNestedCallback();
        nc->setNestedCallback(nullptr);
        _cullCallback = nested;
    }
    else
    {
        _cullCallback->removeNestedCallback(nc);
    }
}

void Node::setCullingActive(bool active)
{
    if (_cullingActive == active) return;
    // Parents count nodes with culling disabled, so the step is +1 when culling gets switched off
    // and -1 when it returns.
    bool before = hasCullingDisabled();
    _cullingActive = active;
    bool after = hasCullingDisabled();
    if (before != after) addToParentsCullingDisabledCount(after ? 1 : -1);
}

void Node::setNumChildrenWithCullingDisabled(unsigned int num)
{
    if (_numChildrenWithCullingDisabled == num) return;
    bool before = hasCullingDisabled();
    _numChildrenWithCullingDisabled = num;
    bool after = hasCullingDisabled();
    if (before != after) addToParentsCullingDisabledCount(after ? 1 : -1);
}

void Node::dirtyBound()
{
    // A parent's cached bound was computed from its children's, so a stale child means every
    // computed ancestor is stale; an ancestor that is already stale has stale ancestors too.
    if (!_boundingSphereComputed) return;
    // Cleared before climbing, so an ancestor shared by two parents is handled on the first visit
    // and returns at once on the second.
    _boundingSphereComputed = false;
    for (Group* parent : _parents)
        parent->dirtyBound();
}

void Node::dirtyParentsBound()
{
    // Leaves this node's own flag alone and reaches the parents even when this node's bound is
    // already stale, a case in which dirtyBound would return early.
    for (Group* parent : _parents)
        parent->dirtyBound();
}

} // namespace vrn
