// Choosing the drawables a sphere segment may cut: a walk that keeps the polytope of the segment
// in each subgraph's coordinates and collects the drawables whose boxes it touches.

#include "Implementation/SphereSegmentIntersector.h"

namespace SphereSegmentIntersector
{

PolytopeVisitor::PolytopeVisitor(const vrn::Matrixd& matrix, const vrn::Polytope& polytope)
    : vrn::NodeVisitor(TRAVERSE_ACTIVE_CHILDREN), _segmentPolytope(polytope)
{
    pushEntry(matrix);
}

void PolytopeVisitor::pushEntry(const vrn::Matrixd& matrix)
{
    // The matrix carries points into segment space, so the segment's planes come back into the
    // node's coordinates through it as the inverse.
    _polytopeStack.emplace_back(matrix, vrn::Polytope());
    _polytopeStack.back().second.setAndTransformProvidingInverse(_segmentPolytope, matrix);
}

void PolytopeVisitor::apply(vrn::Node& node)
{
    if (_polytopeStack.back().second.contains(node.getBound())) traverse(node);
}

void PolytopeVisitor::apply(vrn::Transform& transform)
{
    if (!_polytopeStack.back().second.contains(transform.getBound())) return;
    vrn::Matrixd matrix = _polytopeStack.back().first;
    transform.computeLocalToWorldMatrix(matrix, this);
    pushEntry(matrix);
    traverse(transform);
    _polytopeStack.pop_back();
}

void PolytopeVisitor::apply(vrn::Geode& geode)
{
    vrn::Polytope& polytope = _polytopeStack.back().second;
    if (!polytope.contains(geode.getBound())) return;
    for (unsigned int i = 0; i < geode.getNumDrawables(); ++i)
    {
        vrn::Drawable* drawable = geode.getDrawable(i);
        if (drawable && polytope.contains(drawable->getBoundingBox()))
            _hits.emplace_back(_polytopeStack.back().first, getNodePath(), drawable);
    }
    traverse(geode);
}

} // namespace SphereSegmentIntersector
