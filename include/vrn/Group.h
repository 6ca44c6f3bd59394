#pragma once

#include <vrn/BoundingBox.h>
#include <vrn/Export.h>
#include <vrn/Node.h>
#include <vrn/NodeVisitor.h>

#include <vector>

namespace vrn
{

/// A node with an ordered list of children; traverse() visits them in order.
///
/// Every child operation keeps the children's parent links, the parents' counts of children needing
/// update/event traversals or having culling off, and the bound (it is dirtied). Subclasses that
/// keep data per child (switch values, LOD ranges) override childInserted()/childRemoved(), which
/// the operations call after the list has changed. A child is held by reference; removing it drops
/// the reference and the parent link. A node can be added more than once (it then has this group as
/// a parent more than once). Adding a node that would make a cycle (the group itself or one of its
/// ancestors) is refused with a warning, because every traversal would then recurse for ever.
class VRN_EXPORT Group : public Node
{
public:
    using ChildList = std::vector<ref_ptr<Node>>;

    Group() = default;
    /// Shares the children, or clones them under DEEP_COPY_NODES.
    Group(const Group& group, const CopyOp& copyop = CopyOp());

    VRN_NODE(vrn, Group)

    Group* asGroup() override { return this; }
    const Group* asGroup() const override { return this; }

    void traverse(NodeVisitor& nv) override;

    /// Appends the child; false for null or a child that would make a cycle.
    virtual bool addChild(Node* child);
    /// Inserts before index (appends when index is past the end).
    virtual bool insertChild(unsigned int index, Node* child);
    /// Removes one occurrence of the child; false when it is not a child.
    bool removeChild(Node* child)
    {
        unsigned int pos = getChildIndex(child);
        if (pos < _children.size()) return removeChildren(pos, 1);
        return false;
    }
    bool removeChild(unsigned int pos, unsigned int numChildrenToRemove = 1)
    {
        if (pos < _children.size() && numChildrenToRemove > 0)
            return removeChildren(pos, numChildrenToRemove);
        return false;
    }
    /// Removes up to numChildrenToRemove children from pos on; false when pos is past the end or
    /// the count is 0.
    virtual bool removeChildren(unsigned int pos, unsigned int numChildrenToRemove);
    /// Puts newNode in the place of the first occurrence of origChild.
    virtual bool replaceChild(Node* origChild, Node* newNode);
    /// Puts node at index i (which must exist).
    virtual bool setChild(unsigned int i, Node* node);

    unsigned int getNumChildren() const { return static_cast<unsigned int>(_children.size()); }
    /// The child at i; i must be below getNumChildren().
    Node* getChild(unsigned int i) { return _children[i].get(); }
    const Node* getChild(unsigned int i) const { return _children[i].get(); }
    const ChildList& getChildren() const { return _children; }

    bool containsNode(const Node* node) const { return getChildIndex(node) < _children.size(); }
    /// The first index of node, or getNumChildren() when it is not a child.
    unsigned int getChildIndex(const Node* node) const
    {
        for (unsigned int i = 0; i < _children.size(); ++i)
            if (_children[i].get() == node) return i;
        return static_cast<unsigned int>(_children.size());
    }

    /// Encloses every child whose bound lives in this group's frame (not the absolute transforms).
    BoundingSphere computeBound() const override;

    void setThreadSafeRefUnref(bool threadSafe) override;
    void resizeGLObjectBuffers(unsigned int maxSize) override;
    void releaseGLObjects(State* state = nullptr) const override;

protected:
    ~Group() override;

    /// Called after numChildrenToRemove children were removed from pos on.
    virtual void childRemoved(unsigned int /*pos*/, unsigned int /*numChildrenToRemove*/) {}
    /// Called after a child was inserted (or appended) at pos.
    virtual void childInserted(unsigned int /*pos*/) {}

    /// Encloses the children i for which include(i) holds, leaving out those whose bound is not in
    /// this group's frame. Centres on the box of the child centres, then grows the radius to reach
    /// every child: tighter than merging the spheres one by one.
    template <class Include> BoundingSphere computeChildrenBound(Include include) const
    {
        BoundingSphere bsphere;
        BoundingBox bb;
        const unsigned int n = getNumChildren();
        for (unsigned int i = 0; i < n; ++i)
        {
            if (!include(i) || isBoundForeign(_children[i].get())) continue;
            const BoundingSphere& bs = _children[i]->getBound();
            if (bs.valid()) bb.expandBy(bs.center());
        }
        if (!bb.valid()) return bsphere;
        bsphere.set(bb.center(), 0.0f);
        for (unsigned int i = 0; i < n; ++i)
            if (include(i) && !isBoundForeign(_children[i].get()))
                bsphere.expandRadiusBy(_children[i]->getBound());
        return bsphere;
    }
    /// True for a child whose bound lies in a frame of its own (an absolute transform).
    static bool isBoundForeign(const Node* child);

    /// False, with a warning, when child is null or adding it here would make a cycle.
    bool canAdopt(const Node* child, const char* operation) const;
    /// Links a child that has just been put into the list: parent link, counts, bound.
    void adopt(Node* child);
    /// Undoes adopt() for a child that is leaving the list.
    void release(Node* child);

    ChildList _children;
};

} // namespace vrn
