/*
 * Applies a stored matrix to an accumulated one, going down with the matrix and back up with its
 * inverse. The inverse is computed on first request and cached until marked dirty.
 */
#include <vrn/MatrixTransform.h>

namespace vrn
{

MatrixTransform::MatrixTransform(const MatrixTransform& transform, const CopyOp& copyop)
    : Transform(transform, copyop), _matrix(transform._matrix), _inverseDirty(true)
{
}

const Matrixd& MatrixTransform::getInverseMatrix() const
{
    if (_inverseDirty)
    {
        _inverseValid = _inverse.invert(_matrix);
        if (!_inverseValid) _inverse.makeIdentity();
        _inverseDirty = false;
    }
    return _inverse;
}

bool MatrixTransform::computeLocalToWorldMatrix(Matrixd& matrix, NodeVisitor*) const
{
    if (_referenceFrame == RELATIVE_RF)
        matrix.preMult(_matrix);
    else
        matrix = _matrix;
    return true;
}

bool MatrixTransform::computeWorldToLocalMatrix(Matrixd& matrix, NodeVisitor*) const
{
    // This call must come before _inverseValid is read, because it refreshes that flag; on failure
    // the caller's matrix stays untouched.
    const Matrixd& inverse = getInverseMatrix();
    if (!_inverseValid) return false;
    if (_referenceFrame == RELATIVE_RF)
        matrix.postMult(inverse);
    else
        matrix = inverse;
    return true;
}

} // namespace vrn
