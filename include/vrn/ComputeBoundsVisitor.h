#pragma once

#include <vrn/BoundingBox.h>
#include <vrn/Export.h>
#include <vrn/Matrixd.h>
#include <vrn/NodeVisitor.h>

#include <vector>

namespace vrn
{

class Drawable;

/// Bounds a subgraph with a box in the frame of the node it is started at: the union of every
/// drawable's box carried through the transforms above it (each corner transformed, so the box is
/// exact for the drawables' boxes). Cameras that render into a frame of their own (absolute, pre- or
/// post-render) are left out, as in the nodes' bounds; started at such a camera, the visitor bounds
/// the camera's subgraph in the camera's own frame.
///
/// Usage: ComputeBoundsVisitor cbv; node->accept(cbv); cbv.getBoundingBox(). TRAVERSE_ALL_CHILDREN
/// by default; pass TRAVERSE_ACTIVE_CHILDREN to bound only what a view would show. reset() makes it
/// ready for another subgraph.
class VRN_EXPORT ComputeBoundsVisitor : public NodeVisitor
{
public:
    explicit ComputeBoundsVisitor(TraversalMode traversalMode = TRAVERSE_ALL_CHILDREN);

    const char* className() const override { return "ComputeBoundsVisitor"; }

    void reset() override;

    void setBoundingBox(const BoundingBox& bb) { _bb = bb; }
    const BoundingBox& getBoundingBox() const { return _bb; }

    void apply(Node& node) override;
    void apply(Transform& transform) override;
    void apply(Camera& camera) override;
    void apply(Geode& geode) override;

    /// Adds a box given in the frame of the node being visited.
    void applyBoundingBox(const BoundingBox& bbox);
    /// Adds a drawable's box.
    void applyDrawable(Drawable* drawable);

    void pushMatrix(const Matrixd& matrix) { _matrixStack.push_back(matrix); }
    void popMatrix()
    {
        if (!_matrixStack.empty()) _matrixStack.pop_back();
    }

protected:
    std::vector<Matrixd> _matrixStack;
    BoundingBox _bb;
};

} // namespace vrn
