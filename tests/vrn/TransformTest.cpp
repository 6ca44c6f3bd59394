/*
 * Checks how transforms and cameras map points between local, world and eye coordinates, and what
 * they add to the bounds of their parents. Points are row vectors on the left of a matrix, so in a
 * product A * B the matrix A acts first, and the expected numbers follow from that. The tests
 * build small graphs by hand, change a matrix, reference frame or render order on a live node, and
 * read the results again through the same objects. What a parent reports must therefore follow a
 * change made below it without being told. Apart from the Ball leaf and expectNear(), nothing is
 * shared between tests.
 */
#include <vrn/Camera.h>
#include <vrn/Group.h>
#include <vrn/Math.h>
#include <vrn/MatrixTransform.h>
#include <vrn/Texture2D.h>
#include <vrn/Transform.h>
#include <vrn/Viewport.h>

#include <gtest/gtest.h>

#include <cmath>

namespace
{

using vrn::Matrixd;
using vrn::ref_ptr;
using vrn::Vec3d;

// A leaf whose bound is simply the sphere it was built with, so a bound test can start from known
// numbers without any geometry.
class Ball : public vrn::Node
{
public:
    Ball() = default;
    Ball(const vrn::Vec3f& c, float r) : _sphere(c, r) {}
    // The copy options only reach the base class; the sphere is a plain value and is copied
    // whatever they say.
    Ball(const Ball& b, const vrn::CopyOp& op) : vrn::Node(b, op), _sphere(b._sphere) {}
    VRN_NODE(test, Ball)
    vrn::BoundingSphere computeBound() const override { return _sphere; }

private:
    // There is no setter, so the bound cannot change after the ball has been added to a graph.
    vrn::BoundingSphere _sphere;
};

// Compares component by component, so a failure names the axis. The tolerance is absolute and
// absorbs rounding such as the cosine of a quarter turn, which does not come out as exactly 0.
void expectNear(const Vec3d& actual, const Vec3d& expected, double eps = 1e-9)
{
    EXPECT_NEAR(actual.x(), expected.x(), eps);
    EXPECT_NEAR(actual.y(), expected.y(), eps);
    EXPECT_NEAR(actual.z(), expected.z(), eps);
}

// Both compute calls edit the matrix passed in: on entry it describes what lies above the node, on
// return it includes the node.
TEST(MatrixTransform, FoldsRelativeByPremultiplyingAndAbsoluteByReplacing)
{
    ref_ptr<vrn::MatrixTransform> t = new vrn::MatrixTransform(Matrixd::translate(1.0, 0.0, 0.0));
    const Matrixd above = Matrixd::scale(2.0, 2.0, 2.0);

    Matrixd m = above;
    EXPECT_TRUE(t->computeLocalToWorldMatrix(m, nullptr));
    // local first, then what is above: (0,0,0) -> (1,0,0) -> (2,0,0)
    expectNear(Vec3d(0, 0, 0) * m, Vec3d(2, 0, 0));

    // The way back starts from the inverse of what is above and applies the node's own inverse
    // last: x = 2 is halved to 1, then moved by -1 to 0.
    Matrixd w = Matrixd::inverse(above);
    EXPECT_TRUE(t->computeWorldToLocalMatrix(w, nullptr));
    expectNear(Vec3d(2, 0, 0) * w, Vec3d(0, 0, 0));

    t->setReferenceFrame(vrn::Transform::ABSOLUTE_RF);
    // The earlier call changed m in place, so it is set again. In the absolute frame the scale by
    // 2 must vanish, which is why the result is compared with the node's matrix exactly.
    m = above;
    t->computeLocalToWorldMatrix(m, nullptr);
    EXPECT_EQ(m, t->getMatrix());

    // A scale of 0 along x flattens space and has no inverse. The call then reports false and must
    // leave the caller's matrix as it was.
    t->setMatrix(Matrixd::scale(0.0, 1.0, 1.0));
    Matrixd untouched = above;
    EXPECT_FALSE(t->computeWorldToLocalMatrix(untouched, nullptr));
    EXPECT_EQ(untouched, above);
    EXPECT_FALSE(t->hasInverse());
}

TEST(MatrixTransform, PreAndPostMultActOnTheChildAndParentSide)
{
    ref_ptr<vrn::MatrixTransform> t = new vrn::MatrixTransform(Matrixd::scale(2.0, 2.0, 2.0));
    t->preMult(Matrixd::translate(1.0, 0.0, 0.0)); // translate, then scale
    expectNear(Vec3d(0, 0, 0) * t->getMatrix(), Vec3d(2, 0, 0));
    // The new matrix goes on the parent side, after the scale, so the 5 is not doubled.
    t->postMult(Matrixd::translate(0.0, 5.0, 0.0)); // ... then translate again
    expectNear(Vec3d(0, 0, 0) * t->getMatrix(), Vec3d(2, 5, 0));
    // The inverse has to follow both edits: (2,5,0) -> (2,0,0) -> (1,0,0) -> (0,0,0).
    expectNear(Vec3d(2, 5, 0) * t->getInverseMatrix(), Vec3d(0, 0, 0));
}

// The same path is measured in world space and eye space, forwards and backwards. Root and leaf
// are not transforms and add nothing to the product.
TEST(Transform, PathMatricesCompose)
{
    ref_ptr<vrn::Group> root = new vrn::Group;
    vrn::MatrixTransform* outer = new vrn::MatrixTransform(Matrixd::rotate(vrn::PI_2, 0.0, 0.0, 1.0));
    vrn::MatrixTransform* inner = new vrn::MatrixTransform(Matrixd::translate(1.0, 0.0, 0.0));
    vrn::Node* leaf = new vrn::Node;
    root->addChild(outer);
    outer->addChild(inner);
    inner->addChild(leaf);

    vrn::NodePath path{root.get(), outer, inner, leaf};
    // inner acts first: (0,0,0) -> (1,0,0), then the quarter turn -> (0,1,0).
    Matrixd l2w = vrn::computeLocalToWorld(path);
    expectNear(Vec3d(0, 0, 0) * l2w, Vec3d(0, 1, 0));
    Matrixd w2l = vrn::computeWorldToLocal(path);
    expectNear(Vec3d(0, 1, 0) * w2l, Vec3d(0, 0, 0));
    // The leaf has a single chain of parents, so there is one world matrix, and it must agree with
    // the one computed from the hand-built path.
    EXPECT_EQ(leaf->getWorldMatrices().size(), 1u);
    expectNear(Vec3d(0, 0, 0) * leaf->getWorldMatrices()[0], Vec3d(0, 1, 0));

    // An absolute transform cuts off everything above it.
    inner->setReferenceFrame(vrn::Transform::ABSOLUTE_RF);
    // The quarter turn of the outer node no longer applies; only the inner translation is left.
    expectNear(Vec3d(0, 0, 0) * vrn::computeLocalToWorld(path), Vec3d(1, 0, 0));
    expectNear(Vec3d(1, 0, 0) * vrn::computeWorldToLocal(path), Vec3d(0, 0, 0));

    // Eye space: the model-view follows the path.
    inner->setReferenceFrame(vrn::Transform::RELATIVE_RF);
    Matrixd mv = Matrixd::translate(0.0, 0.0, -10.0);
    // The model-view acts after the whole path: (0,0,0) -> (0,1,0) in the world, then 10 down the
    // z axis.
    expectNear(Vec3d(0, 0, 0) * vrn::computeLocalToEye(mv, path), Vec3d(0, 1, -10));
    expectNear(Vec3d(0, 1, -10) * vrn::computeEyeToLocal(mv, path), Vec3d(0, 0, 0));
}

TEST(Transform, CamerasOnAPathStartTheWorldFrameUnlessAskedToFold)
{
    ref_ptr<vrn::Camera> camera = new vrn::Camera;
    camera->setReferenceFrame(vrn::Transform::ABSOLUTE_RF);
    camera->setViewMatrix(Matrixd::translate(0.0, 0.0, -50.0));
    vrn::MatrixTransform* t = new vrn::MatrixTransform(Matrixd::translate(3.0, 0.0, 0.0));
    camera->addChild(t);
    vrn::NodePath path{camera.get(), t};

    // By default the camera's view matrix is left out, so the result is a world position under the
    // camera.
    expectNear(Vec3d(0, 0, 0) * vrn::computeLocalToWorld(path), Vec3d(3, 0, 0));
    // Passing false folds the view matrix in as well: (0,0,0) -> (3,0,0) -> (3,0,-50), a position
    // as the camera sees it.
    expectNear(Vec3d(0, 0, 0) * vrn::computeLocalToWorld(path, false), Vec3d(3, 0, -50));
}

TEST(Transform, BoundIsTheChildrenBoundCarriedThroughTheMatrix)
{
    ref_ptr<vrn::Group> root = new vrn::Group;
    // The scale acts before the translation: the ball's centre (0,1,0) goes to (0,3,0) and then to
    // (5,3,0).
    vrn::MatrixTransform* t =
        new vrn::MatrixTransform(Matrixd::scale(1.0, 3.0, 1.0) * Matrixd::translate(5, 0, 0));
    t->addChild(new Ball(vrn::Vec3f(0, 1, 0), 1.0f));
    root->addChild(t);
    EXPECT_FLOAT_EQ(t->getBound().center().x(), 5.0f);
    EXPECT_FLOAT_EQ(t->getBound().center().y(), 3.0f);
    EXPECT_FLOAT_EQ(t->getBound().radius(), 3.0f); // the largest stretch of the radius

    // An absolute transform's children are not where the parent is: the parent leaves them out
    // and must not cull by that bound.
    root->addChild(new Ball(vrn::Vec3f(-5, 0, 0), 1.0f));
    // Taken while both children count, to be compared once the transform drops out and again when
    // it comes back.
    float both = root->getBound().radius();
    t->setReferenceFrame(vrn::Transform::ABSOLUTE_RF);
    EXPECT_LT(root->getBound().radius(), both);
    EXPECT_FLOAT_EQ(root->getBound().center().x(), -5.0f);
    EXPECT_FALSE(t->getCullingActive());
    // The parent keeps a count of children that must not be culled, and switching the frame has to
    // update it in both directions.
    EXPECT_EQ(root->getNumChildrenWithCullingDisabled(), 1u);
    t->setReferenceFrame(vrn::Transform::RELATIVE_RF);
    EXPECT_FLOAT_EQ(root->getBound().radius(), both);
    EXPECT_EQ(root->getNumChildrenWithCullingDisabled(), 0u);
}

// One camera object goes through the whole table, so a row also tests the change from the row
// before it. The last row repeats the first to show that the bound comes back.
TEST(Camera, BoundCountsOnlyForRelativeNestedCameras)
{
    ref_ptr<vrn::Group> root = new vrn::Group;
    ref_ptr<vrn::Camera> camera = new vrn::Camera;
    camera->setViewMatrix(Matrixd::translate(0.0, 0.0, -10.0));
    camera->addChild(new Ball(vrn::Vec3f(0, 0, 0), 1.0f));
    root->addChild(camera.get());

    struct Case
    {
        vrn::Transform::ReferenceFrame frame;
        vrn::Camera::RenderOrder order;
        bool counts;
    };
    const Case cases[] = {
        {vrn::Transform::RELATIVE_RF, vrn::Camera::NESTED_RENDER, true},
        {vrn::Transform::ABSOLUTE_RF, vrn::Camera::NESTED_RENDER, false},
        {vrn::Transform::RELATIVE_RF, vrn::Camera::PRE_RENDER, false},
        {vrn::Transform::ABSOLUTE_RF, vrn::Camera::PRE_RENDER, false},
        {vrn::Transform::RELATIVE_RF, vrn::Camera::POST_RENDER, false},
        {vrn::Transform::RELATIVE_RF, vrn::Camera::NESTED_RENDER, true},
    };
    for (const Case& c : cases)
    {
        camera->setReferenceFrame(c.frame);
        camera->setRenderOrder(c.order);
        // The camera is the root's only child, so the root has a valid bound exactly when the
        // camera counts.
        EXPECT_EQ(root->getBound().valid(), c.counts) << c.frame << "/" << c.order;
        EXPECT_EQ(camera->getCullingActive(), c.counts);
        // The centre of an invalid bound means nothing. When the camera counts, its view matrix
        // carries the ball from the origin to z = -10.
        if (c.counts)
        {
            EXPECT_FLOAT_EQ(root->getBound().center().z(), -10.0f);
        }
    }
}

TEST(Camera, RenderToTextureSettings)
{
    ref_ptr<vrn::Camera> camera = new vrn::Camera;
    EXPECT_EQ(camera->getClearMask(), static_cast<GLbitfield>(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT));
    EXPECT_EQ(camera->getRenderOrder(), vrn::Camera::NESTED_RENDER);
    EXPECT_EQ(camera->getComputeNearFarMode(), vrn::Camera::COMPUTE_NEAR_FAR_USING_BOUNDING_VOLUMES);

    camera->setRenderTargetImplementation(vrn::Camera::FRAME_BUFFER_OBJECT, vrn::Camera::FRAME_BUFFER);
    camera->setRenderOrder(vrn::Camera::PRE_RENDER, 3);
    camera->setClearColor(vrn::Vec4f(0.1f, 0.2f, 0.3f, 0.0f));
    camera->setClearMask(GL_DEPTH_BUFFER_BIT);
    camera->setComputeNearFarMode(vrn::Camera::DO_NOT_COMPUTE_NEAR_FAR);
    camera->setViewport(0, 0, 128, 64);
    vrn::Viewport* vp = camera->getViewport();
    // An assertion that stops the test, because the pointer is dereferenced below.
    ASSERT_NE(vp, nullptr);
    camera->setViewport(2, 3, 256, 32); // keeps the viewport object
    EXPECT_EQ(camera->getViewport(), vp);
    EXPECT_EQ(vp->width(), 256);

    ref_ptr<vrn::Texture2D> texture = new vrn::Texture2D;
    camera->attach(vrn::Camera::COLOR_BUFFER, texture.get(), 0, 0, false, 0, 0);
    ASSERT_EQ(camera->getBufferAttachmentMap().size(), 1u);
    EXPECT_EQ(camera->getBufferAttachmentMap().at(vrn::Camera::COLOR_BUFFER)._texture.get(), texture.get());
    EXPECT_TRUE(camera->isRenderToTextureCamera());

    camera->setProjectionMatrixAsFrustum(-1, 1, -0.5, 0.5, 1, 100);
    double l, r, b, t, n, f;
    ASSERT_TRUE(camera->getProjectionMatrixAsFrustum(l, r, b, t, n, f));
    EXPECT_NEAR(t, 0.5, 1e-9);
    // The far plane gets a looser tolerance than the top edge: it depends on how far (f + n) / (f
    // - n) = 101 / 99 is from 1, and that small difference magnifies rounding.
    EXPECT_NEAR(f, 100.0, 1e-6);

    camera->setViewMatrixAsLookAt(Vec3d(0, 0, 10), Vec3d(0, 0, 0), Vec3d(0, 1, 0));
    // Seen from an eye at z = 10, the origin lies 10 units ahead, along negative z. The inverse
    // takes the eye's own origin back to where the camera stands.
    expectNear(Vec3d(0, 0, 0) * camera->getViewMatrix(), Vec3d(0, 0, -10));
    expectNear(Vec3d(0, 0, 0) * camera->getInverseViewMatrix(), Vec3d(0, 0, 10));

    // Copied before the detach below, while there is still an attachment to carry over. A shallow
    // copy shares the texture, so the pointers must be equal.
    ref_ptr<vrn::Camera> copy = vrn::clone(camera.get(), vrn::CopyOp::SHALLOW_COPY);
    EXPECT_EQ(copy->getRenderOrderNum(), 3);
    EXPECT_EQ(copy->getRenderTargetImplementation(), vrn::Camera::FRAME_BUFFER_OBJECT);
    EXPECT_EQ(copy->getRenderTargetFallback(), vrn::Camera::FRAME_BUFFER);
    EXPECT_EQ(copy->getBufferAttachmentMap().at(vrn::Camera::COLOR_BUFFER)._texture.get(), texture.get());
    EXPECT_EQ(copy->getClearMask(), static_cast<GLbitfield>(GL_DEPTH_BUFFER_BIT));
    EXPECT_EQ(copy->getViewMatrix(), camera->getViewMatrix());

    // The colour buffer was the only attachment; without it the camera no longer renders to a
    // texture.
    camera->detach(vrn::Camera::COLOR_BUFFER);
    EXPECT_FALSE(camera->isRenderToTextureCamera());
}

} // namespace
