/*
 * Runs a singly linked chain of callbacks around a node visit. A callback holds a reference to the
 * next one, and traverse() hands control down the chain until the last link lets the visitor
 * descend into the node. The add and remove methods edit that chain in place.
 */
#include <vrn/Node.h>
#include <vrn/NodeCallback.h>
#include <vrn/NodeVisitor.h>

namespace vrn
{

NodeCallback::NodeCallback(const NodeCallback& nc, const CopyOp& copyop)
    : Object(nc, copyop), _nestedCallback(copyop(nc._nestedCallback.get()))
{
}

void NodeCallback::traverse(Node* node, NodeVisitor* nv)
{
    if (_nestedCallback)
        (*_nestedCallback)(node, nv);
    else if (node && nv)
        nv->traverse(*node);
}

void NodeCallback::setNestedCallback(NodeCallback* nc)
{
    if (_nestedCallback == nc) return;
    _nestedCallback = nc;
}

void NodeCallback::addNestedCallback(NodeCallback* nc)
{
    if (!nc) return;
    // If this callback can be reached from nc, linking nc below it would close a reference cycle,
    // and traverse() would find no last link.
    for (const NodeCallback* cb = nc; cb; cb = cb->_nestedCallback.get())
        if (cb == this) return;
    // Walk the chain instead of recursing: chains built by many addNestedCallback calls can be long.
    NodeCallback* last = this;
    while (last->_nestedCallback)
    {
        if (last->_nestedCallback == nc) return;
        last = last->_nestedCallback.get();
    }
    last->_nestedCallback = nc;
}

void NodeCallback::removeNestedCallback(NodeCallback* nc)
{
    if (!nc) return;
    NodeCallback* prev = this;
    while (prev->_nestedCallback)
    {
        if (prev->_nestedCallback == nc)
        {
            // Keep the tail alive in a local reference while nc is unlinked. The assignment to
            // prev may drop the last reference to nc, so nc is not touched after it.
            ref_ptr<NodeCallback> rest = nc->_nestedCallback;
            nc->_nestedCallback = nullptr;
            prev->_nestedCallback = rest;
            return;
        }
        prev = prev->_nestedCallback.get();
    }
}

} // namespace vrn
