/*
 * Walks the scene for updates, running node and drawable callbacks and passing over nodes that
 * have neither a callback nor children requiring the traversal.
 */
#include <vrnUtil/UpdateVisitor.h>

#include <vrn/Drawable.h>
#include <vrn/Geode.h>
#include <vrn/NodeCallback.h>

namespace vrnUtil
{

UpdateVisitor::UpdateVisitor() : vrn::NodeVisitor(UPDATE_VISITOR, TRAVERSE_ALL_CHILDREN) {}

void UpdateVisitor::apply(vrn::Node& node)
{
    vrn::NodeCallback* callback = node.getUpdateCallback();
    // A callback takes over the descent: children are reached only if it traverses them itself,
    // whereas a geode's drawables are visited either way.
    if (callback)
        (*callback)(&node, this);
    else if (node.getNumChildrenRequiringUpdateTraversal() > 0)
        traverse(node);
}

void UpdateVisitor::apply(vrn::Geode& node)
{
    vrn::NodeCallback* callback = node.getUpdateCallback();
    if (callback) (*callback)(&node, this);
    for (unsigned int i = 0; i < node.getNumDrawables(); ++i)
    {
        vrn::Drawable* drawable = node.getDrawable(i);
        if (drawable && drawable->getUpdateCallback()) drawable->getUpdateCallback()->update(this, drawable);
    }
}

} // namespace vrnUtil
