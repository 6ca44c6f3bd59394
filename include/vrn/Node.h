#pragma once

#include <vrn/BoundingSphere.h>
#include <vrn/Export.h>
#include <vrn/Matrixd.h>
#include <vrn/Object.h>
#include <vrn/ref_ptr.h>

#include <vector>

namespace vrn
{

class NodeVisitor;
class NodeCallback;
class StateSet;
class Group;
class Transform;
class Switch;
class Geode;
class Node;

/// The nodes from a root down to (and including) one node, as a visitor sees them.
using NodePath = std::vector<Node*>;
using NodePathList = std::vector<NodePath>;
using MatrixList = std::vector<Matrixd>;

/// Defines the object protocol and the standard accept() of a concrete node class in one line.
/// accept() hands the node to the most specific apply() entry of NodeVisitor its type converts to,
/// so a class deriving from Transform is seen as a Transform, one deriving from LOD as an LOD, and so
/// on. A class that should be seen as some other base kind writes its accept() by hand with
/// vrn::acceptAs<Kind>(nv, *this).
#define VRN_NODE(library, name)                                                                              \
    VRN_OBJECT(library, name)                                                                                \
    void accept(vrn::NodeVisitor& nv) override                                                               \
    {                                                                                                        \
        vrn::acceptAs<name>(nv, *this);                                                                      \
    }

/// Base of every scene-graph node.
///
/// A node caches its bounding sphere: getBound() runs the virtual computeBound() once and keeps the
/// result until dirtyBound(), which also dirties every parent (so a change deep down reaches the
/// root). Parents are back links kept by Group; a node can have several (a DAG), one entry per time
/// it is a child.
///
/// The node mask decides which visitors enter the node (see NodeVisitor::validNodeMask). The update
/// and event callbacks are run by the update and event visitors; the cull callback by the cull
/// visitor. So that those visitors can skip subgraphs that need nothing, every node keeps the number
/// of its children that need an update (or event) traversal, and every change is carried up to all
/// ancestors. A subclass that needs the update traversal itself (without a callback) adds one to its
/// own count with setNumChildrenRequiringUpdateTraversal(getNumChildrenRequiringUpdateTraversal() + 1).
///
/// getBound() writes its cache on first use: let one thread settle the bounds (an update traversal
/// does) before several threads read them.
class VRN_EXPORT Node : public Object
{
public:
    using ParentList = std::vector<Group*>;

    Node();
    /// Shares or copies the state set and the callbacks per the policy; the copy has no parents.
    Node(const Node& node, const CopyOp& copyop = CopyOp());

    Object* cloneType() const override { return new Node(); }
    Object* clone(const CopyOp& copyop) const override { return new Node(*this, copyop); }
    bool isSameKindAs(const Object* obj) const override { return dynamic_cast<const Node*>(obj) != nullptr; }
    const char* libraryName() const override { return "vrn"; }
    const char* className() const override { return "Node"; }

    /// Pass on to the state set and callbacks.
    void setThreadSafeRefUnref(bool threadSafe) override;
    void resizeGLObjectBuffers(unsigned int maxSize) override;
    void releaseGLObjects(State* state = nullptr) const override;

    virtual Group* asGroup() { return nullptr; }
    virtual const Group* asGroup() const { return nullptr; }
    virtual Transform* asTransform() { return nullptr; }
    virtual const Transform* asTransform() const { return nullptr; }
    virtual Switch* asSwitch() { return nullptr; }
    virtual const Switch* asSwitch() const { return nullptr; }
    virtual Geode* asGeode() { return nullptr; }
    virtual const Geode* asGeode() const { return nullptr; }

    /// Enters the visitor when its masks admit the node: pushes the node path, calls
    /// nv.apply(Node&), pops.
    virtual void accept(NodeVisitor& nv);
    /// Lets every parent accept the visitor (the upward traversal).
    virtual void ascend(NodeVisitor& nv);
    /// Visits the children; a plain node has none.
    virtual void traverse(NodeVisitor& /*nv*/) {}

    // Parents. Group maintains them; call addParent/removeParent only from a container's code.
    const ParentList& getParents() const { return _parents; }
    ParentList& getParents() { return _parents; }
    Group* getParent(unsigned int i) { return _parents[i]; }
    const Group* getParent(unsigned int i) const { return _parents[i]; }
    unsigned int getNumParents() const { return static_cast<unsigned int>(_parents.size()); }
    void addParent(Group* parent);
    /// Removes one occurrence of the parent (a node that is a child twice has two).
    void removeParent(Group* parent);

    /// Every path from a root (a node without parents, or haltTraversalAtNode) down to this node.
    NodePathList getParentalNodePaths(Node* haltTraversalAtNode = nullptr) const;
    /// The local-to-world matrix of every parental path.
    MatrixList getWorldMatrices(const Node* haltTraversalAtNode = nullptr) const;

    using NodeMask = unsigned int;
    void setNodeMask(NodeMask mask) { _nodeMask = mask; }
    NodeMask getNodeMask() const { return _nodeMask; }

    void setStateSet(StateSet* stateset);
    StateSet* getStateSet() { return _stateset.get(); }
    const StateSet* getStateSet() const { return _stateset.get(); }
    /// The state set, made (empty) on first call.
    StateSet* getOrCreateStateSet();

    // Update traversal.
    void setUpdateCallback(NodeCallback* nc);
    NodeCallback* getUpdateCallback() { return _updateCallback.get(); }
    const NodeCallback* getUpdateCallback() const { return _updateCallback.get(); }
    /// Adds nc at the end of the update callback's nested chain (or makes it the callback).
    void addUpdateCallback(NodeCallback* nc);
    /// Removes nc from the update callback chain, wherever it is.
    void removeUpdateCallback(NodeCallback* nc);
    unsigned int getNumChildrenRequiringUpdateTraversal() const
    {
        return _numChildrenRequiringUpdateTraversal;
    }
    /// Sets the count and, when that changes whether this node needs an update traversal, tells
    /// every parent.
    void setNumChildrenRequiringUpdateTraversal(unsigned int num);
    /// True when the node has an update callback or a child that needs the update traversal.
    bool requiresUpdateTraversal() const
    {
        return _updateCallback.valid() || _numChildrenRequiringUpdateTraversal > 0;
    }

    // Event traversal, kept exactly like the update traversal.
    void setEventCallback(NodeCallback* nc);
    NodeCallback* getEventCallback() { return _eventCallback.get(); }
    const NodeCallback* getEventCallback() const { return _eventCallback.get(); }
    unsigned int getNumChildrenRequiringEventTraversal() const { return _numChildrenRequiringEventTraversal; }
    void setNumChildrenRequiringEventTraversal(unsigned int num);
    bool requiresEventTraversal() const
    {
        return _eventCallback.valid() || _numChildrenRequiringEventTraversal > 0;
    }

    // Cull traversal.
    void setCullCallback(NodeCallback* nc);
    NodeCallback* getCullCallback() { return _cullCallback.get(); }
    const NodeCallback* getCullCallback() const { return _cullCallback.get(); }
    void addCullCallback(NodeCallback* nc);
    void removeCullCallback(NodeCallback* nc);

    /// Whether the cull may drop this node by its bound. A node with culling off, or with such a
    /// node below it, is never dropped by its bound: parents count those children.
    void setCullingActive(bool active);
    bool getCullingActive() const { return _cullingActive; }
    unsigned int getNumChildrenWithCullingDisabled() const { return _numChildrenWithCullingDisabled; }
    void setNumChildrenWithCullingDisabled(unsigned int num);
    /// True when the cull may test this node's bound: culling on here and below, and a valid bound.
    bool isCullingActive() const
    {
        return _numChildrenWithCullingDisabled == 0 && _cullingActive && getBound().valid();
    }
    /// True when this node, or something below it, has culling off.
    bool hasCullingDisabled() const { return !_cullingActive || _numChildrenWithCullingDisabled > 0; }

    /// A sphere the bound always encloses, whatever computeBound() returns.
    void setInitialBound(const BoundingSphere& bsphere)
    {
        _initialBound = bsphere;
        dirtyBound();
    }
    const BoundingSphere& getInitialBound() const { return _initialBound; }

    /// Marks the cached bound stale here and in every ancestor.
    void dirtyBound();
    const BoundingSphere& getBound() const
    {
        if (!_boundingSphereComputed)
        {
            _boundingSphere = _initialBound;
            _boundingSphere.expandBy(computeBound());
            _boundingSphereComputed = true;
        }
        return _boundingSphere;
    }
    /// The bound of this node alone; nodes with content override it. A plain node has none.
    virtual BoundingSphere computeBound() const { return BoundingSphere(); }

protected:
    ~Node() override;

    // Adds delta to every parent's count (one call per parent entry). The callers only pass a
    // delta when this node's own "needs it" state flips, which keeps each count exact.
    void addToParentsUpdateCount(int delta);
    void addToParentsEventCount(int delta);
    void addToParentsCullingDisabledCount(int delta);
    /// Dirties the parents even when this node's own bound is already stale: for changes to
    /// whether a parent counts this node's bound at all (a reference frame becoming absolute).
    void dirtyParentsBound();

    ParentList _parents;
    NodeMask _nodeMask = 0xffffffff;
    ref_ptr<StateSet> _stateset;
    ref_ptr<NodeCallback> _updateCallback;
    ref_ptr<NodeCallback> _eventCallback;
    ref_ptr<NodeCallback> _cullCallback;
    unsigned int _numChildrenRequiringUpdateTraversal = 0;
    unsigned int _numChildrenRequiringEventTraversal = 0;
    unsigned int _numChildrenWithCullingDisabled = 0;
    bool _cullingActive = true;

    BoundingSphere _initialBound;
    mutable BoundingSphere _boundingSphere;
    mutable bool _boundingSphereComputed = false;
};

} // namespace vrn

// VRN_NODE expands to a call of vrn::acceptAs, so whoever includes this header gets the visitor too.
#include <vrn/NodeVisitor.h>
