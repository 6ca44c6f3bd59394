/*
 * Keeps an ordered list of child nodes and holds the links in both directions: the group owns
 * references to its children, and they know it as a parent. Changes to the list pass through
 * canAdopt(), which refuses cycles, and through adopt() and release(), which keep parent links and
 * the per-child counters in step with the list. Afterwards the bound is marked dirty. The
 * remaining methods pass a call on to the children.
 */
#include <vrn/Group.h>
#include <vrn/Notify.h>
#include <vrn/Transform.h>

#include <algorithm>

namespace vrn
{

// The copy operation decides whether a child is shared or duplicated; a null result leaves that
// child out.
Group::Group(const Group& group, const CopyOp& copyop) : Node(group, copyop)
{
    _children.reserve(group._children.size());
    for (const ref_ptr<Node>& child : group._children)
    {
        Node* copy = copyop(child.get());
        if (copy) addChild(copy);
    }
}

// Children may outlive the group through other references, so their link back to it has to be cut.
Group::~Group()
{
    for (ref_ptr<Node>& child : _children)
        if (child) child->removeParent(this);
}

void Group::traverse(NodeVisitor& nv)
{
    // Index loop: a visitor or callback may add or remove children on the way.
    for (size_t i = 0; i < _children.size(); ++i)
        _children[i]->accept(nv);
}

// Climbs from this group through its parents looking for the child. A child already in this group
// is no ancestor and passes, so the same node can be held twice.
bool Group::canAdopt(const Node* child, const char* operation) const
{
    if (!child) return false;
    // A node joined to itself is let through to the walk, which starts at this group and so
    // refuses it at the first step.
    if (child != this && _parents.empty()) return true; // no ancestors to collide with

    // Walk every ancestor once; a shared subgraph would otherwise be walked once per path.
    std::vector<const Node*> pending{this};
    std::vector<const Node*> seen;
    while (!pending.empty())
    {
        const Node* node = pending.back();
        pending.pop_back();
        if (node == child)
        {
            if (isNotifyEnabled(WARN))
                notify(WARN) << "Warning: vrn::Group::" << operation << "(): refusing \"" << child->getName()
                             << "\", an ancestor of this group, as a child: the graph would have a cycle."
                             << std::endl;
            return false;
        }
        // If parents A and B share a parent R, R is pushed twice, and its second turn ends here.
        if (std::find(seen.begin(), seen.end(), node) != seen.end()) continue;
        seen.push_back(node);
        for (const Group* parent : node->getParents())
            pending.push_back(parent);
    }
    return true;
}

// The counters go up by one per direct child, however many nodes below it need the traversal.
void Group::adopt(Node* child)
{
    child->addParent(this);
    if (child->requiresUpdateTraversal())
        setNumChildrenRequiringUpdateTraversal(getNumChildrenRequiringUpdateTraversal() + 1);
    if (child->requiresEventTraversal())
        setNumChildrenRequiringEventTraversal(getNumChildrenRequiringEventTraversal() + 1);
    if (child->hasCullingDisabled())
        setNumChildrenWithCullingDisabled(getNumChildrenWithCullingDisabled() + 1);
}

// The child must still be alive, so callers hold a reference across this call. The tests against 0
// keep the counters from dropping below it.
void Group::release(Node* child)
{
    child->removeParent(this);
    if (child->requiresUpdateTraversal() && getNumChildrenRequiringUpdateTraversal() > 0)
        setNumChildrenRequiringUpdateTraversal(getNumChildrenRequiringUpdateTraversal() - 1);
    if (child->requiresEventTraversal() && getNumChildrenRequiringEventTraversal() > 0)
        setNumChildrenRequiringEventTraversal(getNumChildrenRequiringEventTraversal() - 1);
    if (child->hasCullingDisabled() && getNumChildrenWithCullingDisabled() > 0)
        setNumChildrenWithCullingDisabled(getNumChildrenWithCullingDisabled() - 1);
}

bool Group::addChild(Node* child)
{
    return insertChild(static_cast<unsigned int>(_children.size()), child);
}

bool Group::insertChild(unsigned int index, Node* child)
{
    if (!canAdopt(child, "insertChild")) return false;
    // An index past the end appends: with 3 children, index 10 becomes 3.
    unsigned int pos = std::min(index, static_cast<unsigned int>(_children.size()));
    _children.insert(_children.begin() + pos, ref_ptr<Node>(child));
    adopt(child);
    childInserted(pos);
    dirtyBound();
    return true;
}

bool Group::removeChildren(unsigned int pos, unsigned int numChildrenToRemove)
{
    if (pos >= _children.size() || numChildrenToRemove == 0) return false;
    // Clamps the count and not the sum, which could wrap around for a huge count. With 5 children,
    // pos 3 and a count of 10, two are removed and end is 5.
    unsigned int end = pos + std::min(numChildrenToRemove, static_cast<unsigned int>(_children.size()) - pos);

    // Keep the children alive until the list and this group's state are consistent again: the
    // last reference may be ours, and a child's destructor must not see a half-updated parent.
    ChildList removed(_children.begin() + pos, _children.begin() + end);
    _children.erase(_children.begin() + pos, _children.begin() + end);
    for (ref_ptr<Node>& child : removed)
        release(child.get());
    childRemoved(pos, end - pos);
    dirtyBound();
    return true;
}

bool Group::replaceChild(Node* origChild, Node* newNode)
{
    if (!newNode || origChild == newNode) return false;
    unsigned int pos = getChildIndex(origChild);
    // An index outside the list means origChild is not a child here.
    if (pos >= _children.size()) return false;
    return setChild(pos, newNode);
}

bool Group::setChild(unsigned int i, Node* node)
{
    if (i >= _children.size() || !node) return false;
    if (_children[i] == node) return true;
    if (!canAdopt(node, "setChild")) return false;
    // Keeps the old child alive for release(), since overwriting the slot may drop the last other
    // reference.
    ref_ptr<Node> orig = _children[i];
    _children[i] = node;
    release(orig.get());
    adopt(node);
    dirtyBound();
    return true;
}

BoundingSphere Group::computeBound() const
{
    return computeChildrenBound([](unsigned int) { return true; });
}

// True only for a Transform whose bound is not expressed in its parent's frame. The child must not
// be null.
bool Group::isBoundForeign(const Node* child)
{
    const Transform* transform = child->asTransform();
    return transform && !transform->isBoundInParentFrame();
}

// As in the two methods below, the group handles itself first and then its children; a node held
// twice is called twice.
void Group::setThreadSafeRefUnref(bool threadSafe)
{
    Node::setThreadSafeRefUnref(threadSafe);
    for (ref_ptr<Node>& child : _children)
        child->setThreadSafeRefUnref(threadSafe);
}

void Group::resizeGLObjectBuffers(unsigned int maxSize)
{
    Node::resizeGLObjectBuffers(maxSize);
    for (ref_ptr<Node>& child : _children)
        child->resizeGLObjectBuffers(maxSize);
}

void Group::releaseGLObjects(State* state) const
{
    Node::releaseGLObjects(state);
    for (const ref_ptr<Node>& child : _children)
        child->releaseGLObjects(state);
}

} // namespace vrn
