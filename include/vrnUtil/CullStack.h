#pragma once

#include <vrnUtil/CullingSet.h>
#include <vrnUtil/Export.h>

#include <vrn/BoundingBox.h>
#include <vrn/BoundingSphere.h>
#include <vrn/Node.h>
#include <vrn/RefMatrix.h>
#include <vrn/Transform.h>
#include <vrn/Vec3f.h>
#include <vrn/Viewport.h>
#include <vrn/ref_ptr.h>

#include <vector>

namespace vrnUtil
{

/// A stack of values that keeps its popped elements for reuse: push_back assigns into a kept slot,
/// so the containers inside (plane lists, masks) keep their storage between frames.
template <class T> class ReuseStack
{
public:
    void push_back(const T& value)
    {
        if (_size < _items.size())
            _items[_size] = value;
        else
            _items.push_back(value);
        ++_size;
    }
    /// Makes room for one more and returns it, holding whatever it held last time.
    T& push_back_slot()
    {
        if (_size == _items.size()) _items.emplace_back();
        return _items[_size++];
    }
    void pop_back()
    {
        if (_size > 0) --_size;
    }
    bool empty() const { return _size == 0; }
    std::size_t size() const { return _size; }
    void clear() { _size = 0; }
    T& back() { return _items[_size - 1]; }
    const T& back() const { return _items[_size - 1]; }
    T& front() { return _items[0]; }
    const T& front() const { return _items[0]; }
    T& operator[](std::size_t i) { return _items[i]; }
    const T& operator[](std::size_t i) const { return _items[i]; }

private:
    std::vector<T> _items;
    std::size_t _size = 0;
};

/// The matrix side of the cull: projection and model-view stacks (held as RefMatrix so render
/// leaves can share them), the viewport stack and window matrix, the culling sets that go with
/// every level, and what nodes ask about the viewer in their own coordinates (eye point, look and
/// up vectors, pixel size of a sphere).
///
/// Before any push the stack answers for an identity view: eye at the origin looking down −z, no
/// culling planes, and a pixel size equal to the radius.
///
/// Push order for a view: pushViewport, pushProjectionMatrix, then pushModelViewMatrix (the view),
/// and pop in reverse. The projection's culling set holds the frustum in eye coordinates; each
/// model-view level's culling set is that frustum carried into the level's local coordinates (with
/// the parent level's plane mask). getCurrentCullingSet() is the one bounds are tested against.
///
/// Matrices pushed each frame come from createOrReuseMatrix(), a pool recycled by reset(), so a
/// steady scene does not allocate them anew.
class VRNUTIL_EXPORT CullStack
{
public:
    typedef std::vector<vrn::ref_ptr<vrn::RefMatrix>> MatrixStack;
    typedef ReuseStack<CullingSet> CullingStack;

    CullStack();
    virtual ~CullStack();

    /// Empties every stack (keeping storage) and recycles the matrix pool.
    void resetCullStack();

    /// Culling-mode bits of CullingSet::MaskValues for the levels pushed from now on.
    void setCullingMode(CullingSet::Mask mode) { _cullingMode = mode; }
    CullingSet::Mask getCullingMode() const { return _cullingMode; }

    /// Scale applied to the eye distances level-of-detail nodes see: above 1 coarser, below 1 finer.
    void setLODScale(float scale) { _lodScale = scale; }
    float getLODScale() const { return _lodScale; }

    void setSmallFeatureCullingPixelSize(float value) { _smallFeatureCullingPixelSize = value; }
    float getSmallFeatureCullingPixelSize() const { return _smallFeatureCullingPixelSize; }

    void pushViewport(vrn::Viewport* viewport);
    void popViewport();
    /// The current viewport, or null before any push.
    vrn::Viewport* getViewport() { return _viewportStack.empty() ? nullptr : _viewportStack.back().get(); }
    /// Clip coordinates × this = window pixels, for the current viewport (identity without one).
    vrn::Matrixd getWindowMatrix() const;

    void pushProjectionMatrix(vrn::RefMatrix* matrix);
    void popProjectionMatrix();
    void pushModelViewMatrix(vrn::RefMatrix* matrix, vrn::Transform::ReferenceFrame referenceFrame);
    void popModelViewMatrix();

    /// The current matrices, or null before any push.
    vrn::RefMatrix* getProjectionMatrix()
    {
        return _projectionStack.empty() ? nullptr : _projectionStack.back().get();
    }
    vrn::RefMatrix* getModelViewMatrix()
    {
        return _modelviewStack.empty() ? nullptr : _modelviewStack.back().get();
    }
    /// Model-view × projection × window: local coordinates to window pixels.
    vrn::RefMatrix* getMVPW();

    /// The eye point, the view point (the eye unless an absolute frame inherits the viewer's) and
    /// the look and up directions (unit length), in the current local coordinates.
    const vrn::Vec3f& getEyeLocal() const { return _levels.back().eyeLocal; }
    const vrn::Vec3f& getViewPointLocal() const { return _levels.back().viewPointLocal; }
    const vrn::Vec3f& getLookVectorLocal() const { return _levels.back().lookLocal; }
    const vrn::Vec3f& getUpLocal() const { return _levels.back().upLocal; }

    /// Screen diameter in pixels of a sphere at local position pos; negative behind the eye.
    float pixelSize(const vrn::Vec3f& pos, float radius) const
    {
        return _modelviewCullingStack.back().pixelSize(pos, radius);
    }
    float pixelSize(const vrn::BoundingSphere& bs) const { return pixelSize(bs.center(), bs.radius()); }
    float clampedPixelSize(const vrn::Vec3f& pos, float radius) const
    {
        return _modelviewCullingStack.back().clampedPixelSize(pos, radius);
    }
    float clampedPixelSize(const vrn::BoundingSphere& bs) const
    {
        return clampedPixelSize(bs.center(), bs.radius());
    }

    bool isCulled(const vrn::BoundingSphere& bs) { return _modelviewCullingStack.back().isCulled(bs); }
    bool isCulled(const vrn::BoundingBox& bb) { return _modelviewCullingStack.back().isCulled(bb); }
    /// A node with culling switched off is never culled.
    bool isCulled(const vrn::Node& node)
    {
        CullingSet& cs = _modelviewCullingStack.back();
        if (node.getCullingActive()) return cs.isCulled(node.getBound());
        cs.getFrustum().setResultMask(cs.getFrustum().getCurrentMask());
        return false;
    }

    void pushCurrentMask() { _modelviewCullingStack.back().pushCurrentMask(); }
    void popCurrentMask() { _modelviewCullingStack.back().popCurrentMask(); }

    CullingSet& getCurrentCullingSet() { return _modelviewCullingStack.back(); }
    const CullingSet& getCurrentCullingSet() const { return _modelviewCullingStack.back(); }
    CullingStack& getProjectionCullingStack() { return _projectionCullingStack; }
    CullingStack& getModelViewCullingStack() { return _modelviewCullingStack; }

    /// A matrix from the per-frame pool holding value; valid until the next resetCullStack().
    vrn::RefMatrix* createOrReuseMatrix(const vrn::Matrixd& value);

protected:
    struct Level
    {
        vrn::Vec3f eyeLocal;
        vrn::Vec3f viewPointLocal;
        vrn::Vec3f lookLocal = vrn::Vec3f(0.0f, 0.0f, -1.0f);
        vrn::Vec3f upLocal = vrn::Vec3f(0.0f, 1.0f, 0.0f);
        vrn::ref_ptr<vrn::RefMatrix> mvpw;
    };

    /// Pushes the culling set and viewer data for the current projection and model-view.
    void pushLevel(vrn::Transform::ReferenceFrame referenceFrame);
    void popLevel();

    CullingSet::Mask _cullingMode = CullingSet::DEFAULT_CULLING;
    float _lodScale = 1.0f;
    float _smallFeatureCullingPixelSize = 2.0f;

    std::vector<vrn::ref_ptr<vrn::Viewport>> _viewportStack;
    MatrixStack _projectionStack;
    MatrixStack _modelviewStack;
    /// Pixels per unit of eye-space radius at unit clip w, one per projection level.
    std::vector<double> _projectionPixelScale;
    CullingStack _projectionCullingStack;
    CullingStack _modelviewCullingStack;
    ReuseStack<Level> _levels;

    MatrixStack _matrixPool;
    std::size_t _matrixPoolUsed = 0;
};

} // namespace vrnUtil
