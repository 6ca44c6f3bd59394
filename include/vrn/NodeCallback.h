#pragma once

#include <vrn/Export.h>
#include <vrn/Object.h>

namespace vrn
{

class Node;
class NodeVisitor;

/// Work a traversal runs at a node instead of (around) its plain traversal: set one as a node's
/// update, event or cull callback.
///
/// Override operator() and call traverse(node, nv) where the traversal should go on; it runs the
/// nested callback when there is one, else the node's children. A callback that does not call
/// traverse() stops the traversal at its node. Callbacks chain through their nested callback, so
/// several can share one node (Node::addUpdateCallback appends to the chain).
class VRN_EXPORT NodeCallback : public Object
{
public:
    NodeCallback() = default;
    /// Shares the nested callback, or clones it under DEEP_COPY_CALLBACKS.
    NodeCallback(const NodeCallback& nc, const CopyOp& copyop = CopyOp());

    VRN_OBJECT(vrn, NodeCallback)

    /// The callback's work; the base only goes on with traverse().
    virtual void operator()(Node* node, NodeVisitor* nv) { traverse(node, nv); }

    /// Goes on: to the nested callback, or to the node's children.
    void traverse(Node* node, NodeVisitor* nv);

    void setNestedCallback(NodeCallback* nc);
    NodeCallback* getNestedCallback() { return _nestedCallback.get(); }
    const NodeCallback* getNestedCallback() const { return _nestedCallback.get(); }

    /// Appends nc (and whatever it chains) at the end of the nested chain; ignored when nc is
    /// already in the chain or chains to this callback, which would loop for ever.
    void addNestedCallback(NodeCallback* nc);
    /// Takes nc out of the nested chain, keeping the callbacks after it.
    void removeNestedCallback(NodeCallback* nc);

protected:
    ~NodeCallback() override = default;

    ref_ptr<NodeCallback> _nestedCallback;
};

} // namespace vrn
