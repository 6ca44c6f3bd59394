#pragma once

#include <vrn/Export.h>
#include <vrn/Group.h>
#include <vrn/Matrixd.h>

namespace vrn
{

class MatrixTransform;

/// A group that places its children in a frame of their own.
///
/// Subclasses say what the frame is by folding it into a matrix (row-vector convention: a point p
/// maps to p × M, so in A × B A acts first):
/// - computeLocalToWorldMatrix(m): RELATIVE_RF gives m = local × m (the children's frame nested in
///   the parent's), ABSOLUTE_RF gives m = local (the children's frame is the world, whatever lies
///   above). ABSOLUTE_RF_INHERIT_VIEWPOINT is absolute for positions but keeps the viewer's
///   eye point for level-of-detail choices.
/// - computeWorldToLocalMatrix(m): the inverse: RELATIVE_RF gives m = m × local⁻¹, absolute gives
///   m = local⁻¹.
/// Both return true when m was set. The base class has no matrix of its own (local is the
/// identity).
///
/// The bound is the children's bound carried through the local-to-world matrix. A transform that is
/// not relative is left out of its parents' bounds and has culling switched off: where its
/// children are does not depend on where the parent is.
class VRN_EXPORT Transform : public Group
{
public:
    enum ReferenceFrame
    {
        RELATIVE_RF = 0,
        ABSOLUTE_RF = 1,
        ABSOLUTE_RF_INHERIT_VIEWPOINT = 2
    };

    Transform() = default;
    Transform(const Transform& transform, const CopyOp& copyop = CopyOp());

    VRN_NODE(vrn, Transform)

    Transform* asTransform() override { return this; }
    const Transform* asTransform() const override { return this; }
    virtual MatrixTransform* asMatrixTransform() { return nullptr; }
    virtual const MatrixTransform* asMatrixTransform() const { return nullptr; }

    void setReferenceFrame(ReferenceFrame rf);
    ReferenceFrame getReferenceFrame() const { return _referenceFrame; }

    /// Whether the bound lies in the parent's frame, so that parents may count it and the cull may
    /// test it: true for relative transforms.
    virtual bool isBoundInParentFrame() const { return _referenceFrame == RELATIVE_RF; }

    virtual bool computeLocalToWorldMatrix(Matrixd& matrix, NodeVisitor* nv) const;
    virtual bool computeWorldToLocalMatrix(Matrixd& matrix, NodeVisitor* nv) const;

    BoundingSphere computeBound() const override;

protected:
    ~Transform() override = default;

    /// Re-derives culling and the parents' bounds after a change to isBoundInParentFrame().
    void frameChanged();

    ReferenceFrame _referenceFrame = RELATIVE_RF;
};

/// The matrix from the first node of the path to the last one's local frame (row-vector: a local
/// point p maps to p × M in the root's frame). With ignoreCameras, the path is taken from below the
/// last camera in it that starts a frame of its own (absolute, or rendering to its own target),
/// and other cameras fold nothing: the result is the scene's world frame, not eye space.
VRN_EXPORT Matrixd computeLocalToWorld(const NodePath& nodePath, bool ignoreCameras = true);
/// The inverse of computeLocalToWorld.
VRN_EXPORT Matrixd computeWorldToLocal(const NodePath& nodePath, bool ignoreCameras = true);
/// The local-to-eye matrix: the path's local-to-world matrix followed by modelview.
VRN_EXPORT Matrixd computeLocalToEye(const Matrixd& modelview, const NodePath& nodePath,
                                     bool ignoreCameras = true);
/// The inverse of computeLocalToEye.
VRN_EXPORT Matrixd computeEyeToLocal(const Matrixd& modelview, const NodePath& nodePath,
                                     bool ignoreCameras = true);

} // namespace vrn
