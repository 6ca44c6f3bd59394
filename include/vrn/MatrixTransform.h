#pragma once

#include <vrn/Export.h>
#include <vrn/Matrixd.h>
#include <vrn/Transform.h>

namespace vrn
{

/// A transform given by one matrix (row-vector convention: a child point p maps to p × matrix in
/// the parent's frame). The inverse is computed when first asked for and kept until the matrix
/// changes. Changing the matrix dirties the bound.
class VRN_EXPORT MatrixTransform : public Transform
{
public:
    MatrixTransform() = default;
    explicit MatrixTransform(const Matrixd& matrix) : _matrix(matrix), _inverseDirty(true) {}
    MatrixTransform(const MatrixTransform& transform, const CopyOp& copyop = CopyOp());

    VRN_NODE(vrn, MatrixTransform)

    MatrixTransform* asMatrixTransform() override { return this; }
    const MatrixTransform* asMatrixTransform() const override { return this; }

    void setMatrix(const Matrixd& mat)
    {
        _matrix = mat;
        _inverseDirty = true;
        dirtyBound();
    }
    const Matrixd& getMatrix() const { return _matrix; }

    /// _matrix = mat × _matrix: mat acts first, in the children's frame.
    void preMult(const Matrixd& mat)
    {
        _matrix.preMult(mat);
        _inverseDirty = true;
        dirtyBound();
    }
    /// _matrix = _matrix × mat: mat acts last, in the parent's frame.
    void postMult(const Matrixd& mat)
    {
        _matrix.postMult(mat);
        _inverseDirty = true;
        dirtyBound();
    }

    /// The inverse of the matrix, or the identity when the matrix is singular.
    const Matrixd& getInverseMatrix() const;
    /// False when the matrix has no inverse.
    bool hasInverse() const
    {
        getInverseMatrix();
        return _inverseValid;
    }

    bool computeLocalToWorldMatrix(Matrixd& matrix, NodeVisitor* nv) const override;
    /// False, with matrix unchanged, when the matrix is singular.
    bool computeWorldToLocalMatrix(Matrixd& matrix, NodeVisitor* nv) const override;

protected:
    ~MatrixTransform() override = default;

    Matrixd _matrix;
    mutable Matrixd _inverse;
    mutable bool _inverseDirty = false;
    mutable bool _inverseValid = true;
};

} // namespace vrn
