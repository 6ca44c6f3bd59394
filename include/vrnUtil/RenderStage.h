#pragma once

#include <vrnUtil/Export.h>
#include <vrnUtil/RenderBin.h>

#include <vrn/Camera.h>
#include <vrn/FrameBufferObject.h>
#include <vrn/GL.h>
#include <vrn/RefMatrix.h>
#include <vrn/StateAttribute.h>
#include <vrn/Vec4f.h>
#include <vrn/Viewport.h>
#include <vrn/ref_ptr.h>

#include <utility>
#include <vector>

namespace vrn
{
class RenderInfo;
}

namespace vrnUtil
{

/// The root bin of one render pass: where it draws (viewport, and for a camera with attachments a
/// framebuffer object or, as fallback, the context's framebuffer copied into the colour texture),
/// what it clears first, the positional state applied before any leaf (texture-generation planes
/// in the frame where their node was culled), and the passes drawn before and after it.
///
/// The cull makes one stage per view and one per pre- or post-render camera met in the scene;
/// draw() runs the pre-render stages (lowest order first), this stage, then the post-render stages.
/// A camera's stage renders into the camera's COLOR_BUFFER (or COLOR_BUFFER0) texture attachment;
/// a depth render buffer of the same size is added for the framebuffer object.
class VRNUTIL_EXPORT RenderStage : public RenderBin
{
public:
    typedef std::pair<int, vrn::ref_ptr<RenderStage>> RenderStageOrderPair;
    typedef std::vector<RenderStageOrderPair> RenderStageList;

    RenderStage();
    explicit RenderStage(SortMode mode);
    RenderStage(const RenderStage& rhs, const vrn::CopyOp& copyop = vrn::CopyOp());
    VRN_OBJECT(vrnUtil, RenderStage)

    /// Empties the bins and forgets the pre- and post-render stages and positional state of the
    /// last frame; settings (viewport, clear values, camera) stay.
    void reset() override;

    void setViewport(vrn::Viewport* viewport) { _viewport = viewport; }
    vrn::Viewport* getViewport() { return _viewport.get(); }
    const vrn::Viewport* getViewport() const { return _viewport.get(); }

    void setClearMask(GLbitfield mask) { _clearMask = mask; }
    GLbitfield getClearMask() const { return _clearMask; }
    void setClearColor(const vrn::Vec4f& color) { _clearColor = color; }
    const vrn::Vec4f& getClearColor() const { return _clearColor; }
    void setClearDepth(double depth) { _clearDepth = depth; }
    double getClearDepth() const { return _clearDepth; }
    void setClearStencil(int stencil) { _clearStencil = stencil; }
    int getClearStencil() const { return _clearStencil; }

    /// The camera whose pass this is; its attachments decide the render target. Null for a view's
    /// main stage drawing into the context.
    void setCamera(vrn::Camera* camera);
    vrn::Camera* getCamera() { return _camera.get(); }
    const vrn::Camera* getCamera() const { return _camera.get(); }

    /// The view matrix of the pass, which eye-positioned state (lights) is relative to.
    void setInitialViewMatrix(vrn::RefMatrix* matrix) { _initialViewMatrix = matrix; }
    vrn::RefMatrix* getInitialViewMatrix() { return _initialViewMatrix.get(); }

    /// A pass that renders one picture into one colour texture (level 0, no other attachment, no
    /// passes of its own, a viewport at the origin, colour and depth cleared first) may be marked
    /// batchable. The stage that draws its pre- and post-render passes then draws each run of
    /// neighbouring batchable passes into one scratch framebuffer, each pass in a region of its
    /// own, and copies every region into its pass's texture afterwards: one framebuffer switch and
    /// one wait for the renderer per run instead of one per pass, and textures that are only ever
    /// copied into, which software renderers sample without the flush that a texture rendered
    /// into costs at every later bind. Passes of a run must not sample each other's textures.
    /// A pass that does not meet the conditions is drawn on its own as before.
    void setBatchable(bool batchable) { _batchable = batchable; }
    bool getBatchable() const { return _batchable; }

    void addPreRenderStage(RenderStage* stage, int order = 0);
    void addPostRenderStage(RenderStage* stage, int order = 0);
    RenderStageList& getPreRenderList() { return _preRenderList; }
    const RenderStageList& getPreRenderList() const { return _preRenderList; }
    RenderStageList& getPostRenderList() { return _postRenderList; }
    const RenderStageList& getPostRenderList() const { return _postRenderList; }

    /// Applies attribute, with matrix as model-view, when the pass starts (texture unit 0 for
    /// addPositionedAttribute).
    void addPositionedAttribute(vrn::RefMatrix* matrix, const vrn::StateAttribute* attribute)
    {
        addPositionedTextureAttribute(0, matrix, attribute);
    }
    void addPositionedTextureAttribute(unsigned int unit, vrn::RefMatrix* matrix,
                                       const vrn::StateAttribute* attribute);

    /// What the last draw rendered into: FRAME_BUFFER_OBJECT, or FRAME_BUFFER (also for a copy into
    /// the texture after drawing).
    vrn::Camera::RenderTargetImplementation getRenderTargetImplementationUsed() const { return _targetUsed; }
    vrn::FrameBufferObject* getFrameBufferObject() { return _fbo.get(); }

    void sort() override;
    /// Draws the pre-render stages, this pass, then the post-render stages.
    void draw(vrn::RenderInfo& renderInfo, RenderLeaf*& previous) override;
    void draw(vrn::RenderInfo& renderInfo)
    {
        RenderLeaf* previous = nullptr;
        draw(renderInfo, previous);
    }

protected:
    ~RenderStage() override;

    struct PositionalAttribute
    {
        unsigned int unit = 0;
        vrn::ref_ptr<vrn::RefMatrix> matrix;
        vrn::ref_ptr<const vrn::StateAttribute> attribute;
        /// The unit's default before the stage made this attribute the default.
        vrn::ref_ptr<const vrn::StateAttribute> previousDefault;
    };

    /// Binds the framebuffer object for a camera with a colour texture; false when the pass
    /// draws into the context's framebuffer instead.
    bool bindRenderTarget(vrn::State& state);
    /// After a pass into the context's framebuffer, copies it into the camera's colour texture.
    void copyToTexture(vrn::State& state);
    vrn::Texture2D* getColorTexture();
    void drawInner(vrn::RenderInfo& renderInfo, RenderLeaf*& previous);

    /// Whether this pass can be drawn into a region of a scratch framebuffer just now.
    bool canDrawInBatch();
    /// Draws the passes of a list, runs of batchable ones together.
    void drawStageList(RenderStageList& list, vrn::RenderInfo& renderInfo);
    /// Packs the passes [begin, end) of list into scratch framebuffers, draws and copies them.
    void drawBatch(RenderStageList& list, std::size_t begin, std::size_t end, vrn::RenderInfo& renderInfo);

    /// A pass of a run: where its region lies in the scratch framebuffer.
    struct BatchEntry
    {
        RenderStage* stage = nullptr;
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };
    /// Clears by the stage's clear values; with a viewport, only that region of the buffer.
    void clear(const vrn::Viewport* viewport) const;
    void drawAndCopyBatch(std::size_t begin, std::size_t end, int width, int height,
                          vrn::RenderInfo& renderInfo);

    vrn::ref_ptr<vrn::Viewport> _viewport;
    GLbitfield _clearMask = GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT;
    vrn::Vec4f _clearColor = vrn::Vec4f(0.0f, 0.0f, 0.0f, 1.0f);
    double _clearDepth = 1.0;
    int _clearStencil = 0;
    vrn::ref_ptr<vrn::Camera> _camera;
    vrn::ref_ptr<vrn::RefMatrix> _initialViewMatrix;
    RenderStageList _preRenderList;
    RenderStageList _postRenderList;
    std::vector<PositionalAttribute> _positionalAttributes;
    std::size_t _numPositionalAttributes = 0;
    vrn::ref_ptr<vrn::FrameBufferObject> _fbo;
    vrn::ref_ptr<vrn::RenderBuffer> _depthBuffer;
    vrn::Camera::RenderTargetImplementation _targetUsed = vrn::Camera::FRAME_BUFFER;

    bool _batchable = false;
    /// While drawn as part of a run: the region of the scratch framebuffer, in place of the viewport.
    vrn::ref_ptr<vrn::Viewport> _batchViewport;
    bool _drawingInBatch = false;
    /// The run cleared the whole scratch framebuffer to this pass's clear values already.
    bool _clearedByBatch = false;
    /// The scratch framebuffer of the runs this stage draws, grown as needed and kept.
    vrn::ref_ptr<vrn::FrameBufferObject> _scratchFbo;
    vrn::ref_ptr<vrn::RenderBuffer> _scratchColor;
    vrn::ref_ptr<vrn::RenderBuffer> _scratchDepth;
    std::vector<BatchEntry> _batch;
};

} // namespace vrnUtil
