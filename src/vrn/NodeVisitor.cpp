/*
 * Supplies the default behaviour of a visitor. Each typed apply() casts its node to a base class
 * and calls that more general overload, until apply(Node&) traverses the node. A subclass that
 * overrides one overload therefore also receives the derived node types whose overloads it leaves
 * alone: a PagedLOD passes through LOD and Group before it reaches Node.
 */
#include <vrn/Camera.h>
#include <vrn/CoordinateSystemNode.h>
#include <vrn/Geode.h>
#include <vrn/Group.h>
#include <vrn/LOD.h>
#include <vrn/MatrixTransform.h>
#include <vrn/NodeVisitor.h>
#include <vrn/PagedLOD.h>
#include <vrn/Switch.h>
#include <vrn/TexGenNode.h>
#include <vrn/Transform.h>

namespace vrn
{

// The Referenced base is built fresh instead of copied, so the new visitor does not take over the
// reference count of the source.
NodeVisitor::NodeVisitor(const NodeVisitor& nv)
    : Referenced(), _visitorType(nv._visitorType), _traversalNumber(nv._traversalNumber),
      _frameStamp(nv._frameStamp), _traversalMode(nv._traversalMode), _traversalMask(nv._traversalMask),
      _nodeMaskOverride(nv._nodeMaskOverride), _userData(nv._userData)
{
}

NodeVisitor& NodeVisitor::operator=(const NodeVisitor& nv)
{
    // The fields assigned below are those of the copy constructor; a field added to one belongs in
    // the other too.
    if (this == &nv) return *this;
    _visitorType = nv._visitorType;
    _traversalNumber = nv._traversalNumber;
    _frameStamp = nv._frameStamp;
    _traversalMode = nv._traversalMode;
    _traversalMask = nv._traversalMask;
    _nodeMaskOverride = nv._nodeMaskOverride;
    _userData = nv._userData;
    return *this;
}

NodeVisitor::~NodeVisitor() = default;

void NodeVisitor::apply(Node& node)
{
    // End of the chain of casts. An override that calls neither traverse() nor a base overload
    // stops the descent at its node.
    traverse(node);
}
void NodeVisitor::apply(Geode& node)
{
    apply(static_cast<Node&>(node));
}
void NodeVisitor::apply(Group& node)
{
    apply(static_cast<Node&>(node));
}
void NodeVisitor::apply(Transform& node)
{
    apply(static_cast<Group&>(node));
}
void NodeVisitor::apply(MatrixTransform& node)
{
    apply(static_cast<Transform&>(node));
}
void NodeVisitor::apply(Camera& node)
{
    apply(static_cast<Transform&>(node));
}
void NodeVisitor::apply(Switch& node)
{
    apply(static_cast<Group&>(node));
}
void NodeVisitor::apply(LOD& node)
{
    apply(static_cast<Group&>(node));
}
void NodeVisitor::apply(PagedLOD& node)
{
    apply(static_cast<LOD&>(node));
}
void NodeVisitor::apply(TexGenNode& node)
{
    apply(static_cast<Group&>(node));
}
void NodeVisitor::apply(CoordinateSystemNode& node)
{
    apply(static_cast<Group&>(node));
}

} // namespace vrn
