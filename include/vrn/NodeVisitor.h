#pragma once

#include <vrn/Export.h>
#include <vrn/FrameStamp.h>
#include <vrn/Node.h>
#include <vrn/Referenced.h>
#include <vrn/Vec3f.h>
#include <vrn/ref_ptr.h>

namespace vrn
{

class Geode;
class Group;
class Transform;
class MatrixTransform;
class Camera;
class Switch;
class LOD;
class PagedLOD;
class TexGenNode;
class CoordinateSystemNode;

/// Walks a scene graph, one apply() per node kind (double dispatch through Node::accept).
///
/// To write a visitor, derive, set the traversal mode (TRAVERSE_ALL_CHILDREN to see everything,
/// TRAVERSE_ACTIVE_CHILDREN to see what a view would: the chosen LOD child, the switched-on
/// children), and override the apply() entries of the kinds you care about; call traverse(node) in
/// them to go on below. Every entry forwards to the entry of its base kind (MatrixTransform to
/// Transform to Group to Node), and apply(Node&) traverses, so an entry you leave alone still
/// reaches the children.
///
/// A node is entered only when (its node mask | the node-mask override) & the traversal mask is
/// non-zero, so an override can force nodes hidden by their mask into a traversal. While a node is
/// being visited it is the last entry of getNodePath().
///
/// Visitors that know where the viewer is (the cull visitor) override getEyePoint(),
/// getDistanceToViewPoint() and getPixelSizeOfBound(); level-of-detail nodes ask them.
class VRN_EXPORT NodeVisitor : public virtual Referenced
{
public:
    enum TraversalMode
    {
        TRAVERSE_NONE = 0,
        TRAVERSE_PARENTS = 1,
        TRAVERSE_ALL_CHILDREN = 2,
        TRAVERSE_ACTIVE_CHILDREN = 3
    };

    enum VisitorType
    {
        NODE_VISITOR = 0,
        UPDATE_VISITOR = 1,
        EVENT_VISITOR = 2,
        COLLECT_OCCLUDER_VISITOR = 3,
        CULL_VISITOR = 4,
        INTERSECTION_VISITOR = 5
    };

    explicit NodeVisitor(TraversalMode tm = TRAVERSE_NONE) : _traversalMode(tm) {}
    NodeVisitor(VisitorType type, TraversalMode tm = TRAVERSE_NONE) : _visitorType(type), _traversalMode(tm)
    {
    }
    /// Copies the settings, frame stamp and user data; the node path starts empty.
    NodeVisitor(const NodeVisitor& nv);
    /// Takes the other's settings, frame stamp and user data; keeps its own node path.
    NodeVisitor& operator=(const NodeVisitor& nv);
    ~NodeVisitor() override;

    virtual const char* libraryName() const { return "vrn"; }
    virtual const char* className() const { return "NodeVisitor"; }

    /// Prepares the visitor for another run; the base has nothing to reset.
    virtual void reset() {}

    void setVisitorType(VisitorType type) { _visitorType = type; }
    VisitorType getVisitorType() const { return _visitorType; }

    /// Numbers a traversal (usually the frame number), so nodes reached along several paths can
    /// tell they have seen it already. ~0u until set.
    void setTraversalNumber(unsigned int fn) { _traversalNumber = fn; }
    unsigned int getTraversalNumber() const { return _traversalNumber; }

    void setFrameStamp(FrameStamp* fs) { _frameStamp = fs; }
    const FrameStamp* getFrameStamp() const { return _frameStamp.get(); }

    /// Any reference-counted value the application wants the nodes to see during the traversal.
    void setUserData(Referenced* obj) { _userData = obj; }
    Referenced* getUserData() { return _userData.get(); }
    const Referenced* getUserData() const { return _userData.get(); }

    void setTraversalMode(TraversalMode mode) { _traversalMode = mode; }
    TraversalMode getTraversalMode() const { return _traversalMode; }

    void setTraversalMask(Node::NodeMask mask) { _traversalMask = mask; }
    Node::NodeMask getTraversalMask() const { return _traversalMask; }

    /// Bits ORed into every node's mask before the test against the traversal mask.
    void setNodeMaskOverride(Node::NodeMask mask) { _nodeMaskOverride = mask; }
    Node::NodeMask getNodeMaskOverride() const { return _nodeMaskOverride; }

    bool validNodeMask(const Node& node) const
    {
        return ((node.getNodeMask() | _nodeMaskOverride) & _traversalMask) != 0;
    }

    /// Goes on from node: to its children, or to its parents in TRAVERSE_PARENTS mode.
    void traverse(Node& node)
    {
        if (_traversalMode == TRAVERSE_PARENTS)
            node.ascend(*this);
        else if (_traversalMode != TRAVERSE_NONE)
            node.traverse(*this);
    }

    void pushOntoNodePath(Node* node)
    {
        if (_traversalMode != TRAVERSE_PARENTS)
            _nodePath.push_back(node);
        else
            _nodePath.insert(_nodePath.begin(), node);
    }
    void popFromNodePath()
    {
        if (_nodePath.empty()) return;
        if (_traversalMode != TRAVERSE_PARENTS)
            _nodePath.pop_back();
        else
            _nodePath.erase(_nodePath.begin());
    }
    /// Root first, the node being visited last (also when ascending).
    NodePath& getNodePath() { return _nodePath; }
    const NodePath& getNodePath() const { return _nodePath; }

    /// Where the viewer is, in the coordinates of the node being visited; the base knows no
    /// viewer and answers the origin.
    virtual Vec3f getEyePoint() const { return Vec3f(0.0f, 0.0f, 0.0f); }
    /// The point level-of-detail choices are made from; the eye point unless a visitor says otherwise.
    virtual Vec3f getViewPoint() const { return getEyePoint(); }
    /// Distance from pos to the eye point, scaled by the level-of-detail scale when asked.
    /// Without a viewer every distance is 0, which picks the most detailed children.
    virtual float getDistanceToEyePoint(const Vec3f& /*pos*/, bool /*useLODScale*/) const { return 0.0f; }
    virtual float getDistanceFromEyePoint(const Vec3f& /*pos*/, bool /*useLODScale*/) const { return 0.0f; }
    virtual float getDistanceToViewPoint(const Vec3f& /*pos*/, bool /*useLODScale*/) const { return 0.0f; }
    /// Size in pixels that the sphere covers on screen, or a negative value when the visitor has no
    /// view (then pixel-size level-of-detail nodes pick their most detailed child).
    virtual float getPixelSizeOfBound(const BoundingSphere& /*bs*/) const { return -1.0f; }

    virtual void apply(Node& node);
    virtual void apply(Geode& node);
    virtual void apply(Group& node);
    virtual void apply(Transform& node);
    virtual void apply(MatrixTransform& node);
    virtual void apply(Camera& node);
    virtual void apply(Switch& node);
    virtual void apply(LOD& node);
    virtual void apply(PagedLOD& node);
    virtual void apply(TexGenNode& node);
    virtual void apply(CoordinateSystemNode& node);

protected:
    VisitorType _visitorType = NODE_VISITOR;
    unsigned int _traversalNumber = ~0u;
    ref_ptr<FrameStamp> _frameStamp;
    TraversalMode _traversalMode = TRAVERSE_NONE;
    Node::NodeMask _traversalMask = 0xffffffff;
    Node::NodeMask _nodeMaskOverride = 0x0;
    NodePath _nodePath;
    ref_ptr<Referenced> _userData;
};

/// The body of every node's accept(): when the masks admit the node, push it onto the node path,
/// hand it to the visitor's entry for Kind, and pop it. Kind is the entry to call, for a node kit
/// class that should be seen as one of its bases: vrn::acceptAs<vrn::Group>(nv, *this).
template <class Kind> inline void acceptAs(NodeVisitor& nv, Kind& node)
{
    if (!nv.validNodeMask(node)) return;
    nv.pushOntoNodePath(&node);
    nv.apply(node);
    nv.popFromNodePath();
}

/// Runs a functor on every node a traversal of all children reaches: handy for small queries.
template <class Functor> class FunctorNodeVisitor : public NodeVisitor
{
public:
    explicit FunctorNodeVisitor(Functor f) : NodeVisitor(TRAVERSE_ALL_CHILDREN), _functor(f) {}
    void apply(Node& node) override
    {
        _functor(node);
        traverse(node);
    }

private:
    Functor _functor;
};

} // namespace vrn
