/*
 * Gives a group a coordinate frame of its own and folds the frames along a node path into one
 * matrix. The four path functions differ in their starting matrix and in the direction they ask of
 * each Transform. foldPath() goes from the front of the path to its end and passes the same matrix
 * to one Transform after another, so the order of the path matters.
 */
#include <vrn/Camera.h>
#include <vrn/Transform.h>

#include <algorithm>

namespace vrn
{

Transform::Transform(const Transform& transform, const CopyOp& copyop)
    : Group(transform, copyop), _referenceFrame(transform._referenceFrame)
{
}

void Transform::setReferenceFrame(ReferenceFrame rf)
{
    if (_referenceFrame == rf) return;
    _referenceFrame = rf;
    frameChanged();
}

void Transform::frameChanged()
{
    setCullingActive(isBoundInParentFrame());
    dirtyBound();
    dirtyParentsBound();
}

bool Transform::computeLocalToWorldMatrix(Matrixd& matrix, NodeVisitor*) const
{
    // A relative frame leaves the matrix as accumulated so far; other frames discard what the
    // nodes above contributed.
    if (_referenceFrame != RELATIVE_RF) matrix.makeIdentity();
    return true;
}

bool Transform::computeWorldToLocalMatrix(Matrixd& matrix, NodeVisitor*) const
{
    if (_referenceFrame != RELATIVE_RF) matrix.makeIdentity();
    return true;
}

BoundingSphere Transform::computeBound() const
{
    BoundingSphere bsphere = Group::computeBound();
    // An empty bound is passed on as it is; transforming it could turn it into a real sphere.
    if (!bsphere.valid()) return bsphere;

    Matrixd l2w;
    computeLocalToWorldMatrix(l2w, nullptr);

    // Carry the centre and one point on each axis through the matrix: the largest image of the
    // radius covers scales and shears.
    Vec3d center(bsphere.center());
    double radius = bsphere.radius();
    Vec3d newCenter = center * l2w;
    double newRadius = 0.0;
    // With a scale of (2, 1, 1) and radius 3 the offsets come out 6, 3 and 3 long, so the new
    // radius is 6. Subtracting newCenter takes the translation out.
    for (int axis = 0; axis < 3; ++axis)
    {
        Vec3d offset(0.0, 0.0, 0.0);
        offset[axis] = radius;
        newRadius = std::max(newRadius, ((center + offset) * l2w - newCenter).length());
    }
    return BoundingSphere(Vec3f(newCenter), static_cast<float>(newRadius));
}

namespace
{

const Camera* asCamera(const Node* node)
{
    return dynamic_cast<const Camera*>(node);
}

// Index of the first node whose frame is folded: below the last camera that starts a frame of
// its own, when cameras are ignored.
size_t firstFoldedNode(const NodePath& nodePath, bool ignoreCameras)
{
    if (!ignoreCameras) return 0;
    // For a path of root, camera A with its own frame, T1, camera B in its parent's frame and T2,
    // the result is 2. foldPath() then folds T1 and T2 and skips B.
    for (size_t i = nodePath.size(); i > 0; --i)
    {
        const Camera* camera = asCamera(nodePath[i - 1]);
        if (camera && !camera->isBoundInParentFrame()) return i;
    }
    return 0;
}

template <class Fold> void foldPath(const NodePath& nodePath, bool ignoreCameras, Fold fold)
{
    for (size_t i = firstFoldedNode(nodePath, ignoreCameras); i < nodePath.size(); ++i)
    {
        const Node* node = nodePath[i];
        if (!node) continue;
        const Transform* transform = node->asTransform();
        if (!transform) continue;
        if (ignoreCameras && asCamera(node)) continue;
        fold(*transform);
    }
}

} // namespace

Matrixd computeLocalToWorld(const NodePath& nodePath, bool ignoreCameras)
{
    Matrixd matrix;
    foldPath(nodePath, ignoreCameras,
             [&matrix](const Transform& t) { t.computeLocalToWorldMatrix(matrix, nullptr); });
    return matrix;
}

Matrixd computeWorldToLocal(const NodePath& nodePath, bool ignoreCameras)
{
    Matrixd matrix;
    foldPath(nodePath, ignoreCameras,
             [&matrix](const Transform& t) { t.computeWorldToLocalMatrix(matrix, nullptr); });
    return matrix;
}

Matrixd computeLocalToEye(const Matrixd& modelview, const NodePath& nodePath, bool ignoreCameras)
{
    // Starting from the modelview means that a Transform which resets the matrix drops the view as
    // well, placing its subtree directly in eye space.
    Matrixd matrix(modelview);
    foldPath(nodePath, ignoreCameras,
             [&matrix](const Transform& t) { t.computeLocalToWorldMatrix(matrix, nullptr); });
    return matrix;
}

Matrixd computeEyeToLocal(const Matrixd& modelview, const NodePath& nodePath, bool ignoreCameras)
{
    // An inverse reverses the order of a product, so the inverse view comes first and the node
    // inverses follow from the root down.
    Matrixd matrix = Matrixd::inverse(modelview);
    foldPath(nodePath, ignoreCameras,
             [&matrix](const Transform& t) { t.computeWorldToLocalMatrix(matrix, nullptr); });
    return matrix;
}

} // namespace vrn
