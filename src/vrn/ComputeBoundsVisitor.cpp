/*
 * Gathers one bounding box for a subgraph by carrying each drawable's box through the transforms
 * above it. The top of _matrixStack takes the current node's coordinates to the frame the walk
 * started in, and an empty stack stands for identity. Boxes only accumulate, so call reset()
 * before using the visitor again.
 */
#include <vrn/Camera.h>
#include <vrn/ComputeBoundsVisitor.h>
#include <vrn/Drawable.h>
#include <vrn/Geode.h>
#include <vrn/Transform.h>

namespace vrn
{

ComputeBoundsVisitor::ComputeBoundsVisitor(TraversalMode traversalMode) : NodeVisitor(traversalMode) {}

void ComputeBoundsVisitor::reset()
{
    _matrixStack.clear();
    _bb.init();
}

void ComputeBoundsVisitor::apply(Node& node)
{
    traverse(node);
}

void ComputeBoundsVisitor::apply(Transform& transform)
{
    Matrixd matrix;
    // Start from the parent's accumulated matrix; popMatrix() restores it for the siblings visited
    // next.
    if (!_matrixStack.empty()) matrix = _matrixStack.back();
    transform.computeLocalToWorldMatrix(matrix, this);
    pushMatrix(matrix);
    traverse(transform);
    popMatrix();
}

void ComputeBoundsVisitor::apply(Camera& camera)
{
    // Started at the camera: bound its subgraph in the camera's own frame.
    if (getNodePath().size() <= 1)
        traverse(camera);
    else if (camera.isBoundInParentFrame())
        apply(static_cast<Transform&>(camera));
}

void ComputeBoundsVisitor::apply(Geode& geode)
{
    for (unsigned int i = 0; i < geode.getNumDrawables(); ++i)
        applyDrawable(geode.getDrawable(i));
    traverse(geode);
}

void ComputeBoundsVisitor::applyDrawable(Drawable* drawable)
{
    if (drawable) applyBoundingBox(drawable->getBoundingBox());
}

void ComputeBoundsVisitor::applyBoundingBox(const BoundingBox& bbox)
{
    if (!bbox.valid()) return;
    if (_matrixStack.empty() || _matrixStack.back().isIdentity())
    {
        _bb.expandBy(bbox);
        return;
    }
    const Matrixd& matrix = _matrixStack.back();
    // A rotated box no longer lies along the axes, so all eight corners count: a 2 by 2 square
    // turned 45 degrees spans about 2.83.
    for (unsigned int i = 0; i < 8; ++i)
        _bb.expandBy(bbox.corner(i) * matrix);
}

} // namespace vrn
